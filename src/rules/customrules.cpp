#include "customrules.h"

Fuzzy::RuleGroups toEngineRules(const CustomRules &rules)
{
    Fuzzy::RuleGroups groups;
    groups.reserve(static_cast<size_t>(rules.size()));
    for (const RuleGroup &group : rules) {
        std::vector<std::string> texts;
        texts.reserve(static_cast<size_t>(group.rules.size()));
        for (const QString &text : group.rules)
            texts.push_back(text.toStdString());
        groups.emplace_back(group.consequent.toStdString(), std::move(texts));
    }
    return groups;
}
