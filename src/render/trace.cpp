#include "trace.h"

#include "engine/vocabularytable.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Trace {
namespace {

std::string termOf(int consequent, int position)
{
    const VocabularyTable::Terms &terms = VocabularyTable::Consequents[static_cast<std::size_t>(consequent)].second;
    return position >= 0 && position < static_cast<int>(terms.size()) ? std::string(terms[static_cast<std::size_t>(position)])
                                                                     : std::string();
}

} // namespace

std::string stepLine(const Fuzzy::Accompanist &accompanist)
{
    using Fuzzy::Consequent;
    const Fuzzy::StepRecord &step = accompanist.last();
    nlohmann::ordered_json line;
    line["time"] = step.seconds;
    line["bar"] = step.bar + 1;
    line["beat"] = step.beat + 1;
    line["tempo"] = step.tempo;
    line["beat_seconds"] = step.beatSeconds;
    nlohmann::ordered_json antecedents = nlohmann::ordered_json::object();
    for (int i = 0; i < Fuzzy::AntecedentCount; ++i)
        antecedents[std::string(Fuzzy::AntecedentNames[static_cast<std::size_t>(i)])] = step.measures.values[static_cast<std::size_t>(i)];
    line["antecedents"] = std::move(antecedents);
    line["Intensity"] = step.decisions.intensity;
    line["Complexity"] = step.decisions.complexity;
    line["Pattern"] = termOf(static_cast<int>(Consequent::Pattern), step.decisions.pattern);
    line["Mute_Kick"] = termOf(static_cast<int>(Consequent::Mute_Kick), step.decisions.muteKick);
    line["Mute_Snare"] = termOf(static_cast<int>(Consequent::Mute_Snare), step.decisions.muteSnare);

    std::vector<Fuzzy::FiredRule> fired = accompanist.lastFired();
    std::stable_sort(fired.begin(), fired.end(),
                     [](const Fuzzy::FiredRule &a, const Fuzzy::FiredRule &b) { return a.strength > b.strength; });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Fuzzy::FiredRule &rule : fired) {
        const Fuzzy::RuleInfo &info = accompanist.rules()[static_cast<std::size_t>(rule.rule)];
        list.push_back({{"rule", info.text}, {"strength", rule.strength}, {"custom", info.custom}});
    }
    line["fired"] = std::move(list);
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace Trace
