#pragma once

#include "engine/engine.h"

#include <QString>
#include <QStringList>
#include <QVector>

// One consequent's stored rules, in store order.
struct RuleGroup {
    QString consequent;
    QStringList rules;

    bool operator==(const RuleGroup &other) const
    {
        return consequent == other.consequent && rules == other.rules;
    }
};

// The custom rules mapping: consequent name to its rule texts, keys in order of
// first appearance in the store. (A QMap or a JSON object would sort the keys.)
using CustomRules = QVector<RuleGroup>;

// The custom rules mapping in the engine's plain C++ form.
Fuzzy::RuleGroups toEngineRules(const CustomRules &rules);
