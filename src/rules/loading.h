#pragma once

// Loading is the inverse of composition: a rule text is split into items, the
// connective relocation is undone, and each item becomes a row whose pending
// selections point at the stored names and terms.

#include "rules/rulerow.h"
#include "rules/vocabulary.h"

#include <QString>
#include <QStringList>

#include <optional>

struct LoadResult {
    // The rows made, in item order. After a failure while making rows, the
    // rows made for the items before the failing one; after a failure while
    // undoing the relocation, none.
    RuleRows rows;
    // The failure's message ("Wrong rule format" where the format is broken),
    // or none.
    std::optional<QString> error;
};

LoadResult loadRule(const QString &text, const Vocabulary &vocabulary);

// The relocation step of loadRule on its own, in place on a rule text's items:
// every stand-alone "&" or "|" goes back into the first opened term after it.
// False when a connective has none ("Wrong rule format").
bool undoConnectiveRelocation(QStringList &items);
