// The engine's inference and the accompaniment core:
// - one step's inference (stages 1, 2 and 3, as on a beat) with 1,000 custom
//   rules, against the period of a step (a sixteenth) at 200 beats a minute;
// - handing a step's record to the window, against that inference;
// - a render of five minutes of music, against the music's length.

#include "engine/accompanist.h"
#include "engine/inference.h"
#include "engine/livefeed.h"
#include "rules/vocabularytable.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr double StepAt200 = 60.0 / 200.0 / 4.0;

// Rule texts over the whole vocabulary, as the editor composes them: one to
// four conditions, some negated, joined by AND and OR, now and then a group.
Fuzzy::RuleGroups customRules(int count)
{
    std::mt19937 random(42);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    Fuzzy::RuleGroups groups;
    for (const auto &[consequent, terms] : VocabularyTable::Consequents)
        groups.push_back({std::string(consequent), {}});
    for (int i = 0; i < count; ++i) {
        auto &[consequent, texts] = groups[static_cast<std::size_t>(i) % groups.size()];
        const VocabularyTable::Table &table = *VocabularyTable::Antecedents[static_cast<std::size_t>(i) % groups.size()].second;
        const auto condition = [&]() {
            const auto &[name, terms] = table[pick(table.size())];
            return std::string(pick(4) == 0 ? "~" : "") + std::string(name) + "['" + std::string(terms[pick(terms.size())])
                + "']";
        };
        std::string text = condition() + " ";
        const std::size_t more = pick(4);
        for (std::size_t c = 0; c < more; ++c) {
            const char *connective = pick(2) ? "&" : "|";
            if (pick(5) == 0)
                text += std::string(connective) + " (" + condition() + " |" + condition() + " ) ";
            else
                text += connective + condition() + " ";
        }
        const VocabularyTable::Terms &consequentTerms = VocabularyTable::Consequents[static_cast<std::size_t>(i) % groups.size()].second;
        text += "," + consequent + "['" + std::string(consequentTerms[pick(consequentTerms.size())]) + "']";
        texts.push_back(text);
    }
    return groups;
}

// Measures that move from step to step, the way playing does.
void vary(Fuzzy::Measures &m, std::mt19937 &random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double &value : m.values)
        value = unit(random);
    m[Fuzzy::Antecedent::Bar] = static_cast<double>(random() % 32);
    m[Fuzzy::Antecedent::History_Pattern] = static_cast<double>(random() % 14);
    m[Fuzzy::Antecedent::Time_Since_Note] = unit(random) * 16;
}

void BM_Engine_StepInference1000(benchmark::State &state)
{
    Fuzzy::Inference inference(customRules(1000));
    if (!inference.problems().empty())
        state.SkipWithError(inference.problems().front().reason.c_str());
    std::mt19937 random(7);
    Fuzzy::Measures m;
    Fuzzy::Decisions d;
    for (auto _ : state) {
        state.PauseTiming();
        vary(m, random);
        inference.clearFired();
        state.ResumeTiming();
        inference.continuous(m, d);
        inference.categorical(m, d);
        benchmark::DoNotOptimize(d);
    }
    state.counters["fired"] = static_cast<double>(inference.fired().size());
}

void BM_Engine_PublishStep(benchmark::State &state)
{
    Fuzzy::LiveFeed feed;
    Fuzzy::StepRecord step;
    step.strongestCount = Fuzzy::StepRecord::StrongestKept;
    Fuzzy::LiveFeed::Snapshot taken;
    long long n = 0;
    for (auto _ : state) {
        step.bar = ++n;
        feed.publish(step);
        // Now and then the window takes one, as it does twenty times a second.
        if (n % 64 == 0)
            benchmark::DoNotOptimize(feed.latest(taken));
    }
}

// Five minutes of chords on every beat at 120 beats a minute.
std::vector<Fuzzy::TimedMessage> fiveMinutes()
{
    std::vector<Fuzzy::TimedMessage> input;
    for (int beat = 0; beat < 600; ++beat) {
        const auto velocity = static_cast<unsigned char>(50 + (beat * 7) % 70);
        for (unsigned char pitch : {48, 60, 64})
            input.push_back({beat * 0.5, {0x90, pitch, velocity}});
        for (unsigned char pitch : {48, 60, 64})
            input.push_back({beat * 0.5 + 0.25, {0x80, pitch, 0}});
    }
    return input;
}

void BM_Engine_RenderFiveMinutes(benchmark::State &state)
{
    const std::vector<Fuzzy::TimedMessage> input = fiveMinutes();
    for (auto _ : state) {
        const Fuzzy::AccompanimentResult result = Fuzzy::accompany(input, Fuzzy::Timeline::steady(120),
                                                                   *Fuzzy::styleNamed("NuJazz"), std::nullopt, 1, 300.0);
        benchmark::DoNotOptimize(result.events.data());
    }
}

BENCHMARK(BM_Engine_StepInference1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_PublishStep)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Engine_RenderFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
