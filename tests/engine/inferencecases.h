#pragma once

// Inputs for comparing the engine's two evaluators of its rules: random rule
// texts over the whole vocabulary (every consequent, negated conditions and
// groups, nested groups) and playing that moves through soft and loud, sparse
// and busy, a pedal and a rest, so that most rules fire at some step.

#include "engine/accompanist.h"
#include "engine/vocabularytable.h"

#include <random>
#include <string>
#include <vector>

namespace InferenceCases {

// An antecedent of up to `depth` levels of groups, in the store's syntax with
// every operator an item of its own: "~ ( Mode['Play'] | ~ ~ Bar['8th'] ) & ...".
inline std::string antecedent(const VocabularyTable::Table &table, std::mt19937 &random, int depth)
{
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string text;
    const std::size_t operands = 1 + pick(depth > 0 ? 4 : 3);
    for (std::size_t i = 0; i < operands; ++i) {
        if (i > 0)
            text += pick(2) ? "& " : "| ";
        for (std::size_t n = pick(6) == 0 ? 1 + pick(2) : 0; n > 0; --n)
            text += "~ ";
        if (depth > 0 && pick(4) == 0) {
            text += "( " + antecedent(table, random, depth - 1) + ") ";
        } else {
            const auto &[name, terms] = table[pick(table.size())];
            text += std::string(name) + "['" + std::string(terms[pick(terms.size())]) + "'] ";
        }
    }
    return text;
}

// `count` rules spread over the consequents, each on a random term of its
// consequent.
inline Fuzzy::RuleGroups randomRules(int count, std::uint32_t seed, int depth = 2)
{
    std::mt19937 random(seed);
    Fuzzy::RuleGroups groups;
    for (const auto &[consequent, terms] : VocabularyTable::Consequents)
        groups.push_back({std::string(consequent), {}});
    for (int i = 0; i < count; ++i) {
        const std::size_t c = random() % groups.size();
        const VocabularyTable::Terms &terms = VocabularyTable::Consequents[c].second;
        groups[c].second.push_back(antecedent(*VocabularyTable::Antecedents[c].second, random, depth) + ","
                                   + groups[c].first + "['" + std::string(terms[random() % terms.size()]) + "']");
    }
    return groups;
}

// 40 bars at 120 beats a minute: a dynamics arc, one to four notes a beat,
// low and high notes, the pedal now and then, and three bars of rest after
// bar 24.
inline std::vector<Fuzzy::TimedMessage> variedPlaying()
{
    std::vector<Fuzzy::TimedMessage> input;
    std::mt19937 random(5);
    constexpr double Beat = 0.5;
    for (int bar = 0; bar < 40; ++bar) {
        if (bar >= 24 && bar < 27)
            continue;
        const int level = 30 + (bar < 20 ? bar * 4 : (40 - bar) * 4);
        const int perBeat = 1 + (bar / 3) % 4;
        if (bar % 5 == 2)
            input.push_back({bar * 4 * Beat, {0xb0, 64, 127}});
        if (bar % 5 == 3)
            input.push_back({bar * 4 * Beat, {0xb0, 64, 0}});
        for (int beat = 0; beat < 4; ++beat) {
            for (int n = 0; n < perBeat; ++n) {
                const double at = (bar * 4 + beat + static_cast<double>(n) / perBeat) * Beat;
                const auto pitch = static_cast<unsigned char>((n % 2 ? 62 : 40) + random() % 20);
                const auto velocity = static_cast<unsigned char>(std::min(127, level + static_cast<int>(random() % 12)));
                input.push_back({at, {0x90, pitch, velocity}});
                input.push_back({at + Beat / perBeat / 2, {0x80, pitch, 0}});
            }
        }
    }
    std::stable_sort(input.begin(), input.end(),
                     [](const Fuzzy::TimedMessage &a, const Fuzzy::TimedMessage &b) { return a.seconds < b.seconds; });
    return input;
}

inline Fuzzy::AccompanimentResult render(const Fuzzy::Style &style, const std::optional<Fuzzy::RuleGroups> &rules)
{
    return Fuzzy::accompany(variedPlaying(), Fuzzy::Timeline::steady(120), style, rules, 3, 84.0);
}

} // namespace InferenceCases
