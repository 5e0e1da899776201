#pragma once

// Composition turns the rows of the rule being edited into the rule text a
// save stores. The rows keep a group's connective on the group's first
// condition, inside the parentheses; the text puts it in front of the run of
// "(" and "~" items that opens the group (connective relocation).

#include "rules/rulerow.h"
#include "rules/vocabulary.h"

#include <QString>
#include <QVariant>

struct Composition {
    enum class Outcome { Text, Unbalanced };
    Outcome outcome = Outcome::Text;
    QString serialised; // the text after serialising the rows, before any change
    QString text;       // the relocated text (also when unbalanced)
};

// Serialises the rows (the first step of composition). `consequent` is the
// model's consequent position. Throws OperationError, e.g. "Error due to
// unknown rule part type", or for a position that names no entry.
QString serialiseRows(const RuleRows &rows, const Vocabulary &vocabulary, const QVariant &consequent);

// The whole composition: serialise, remove empty groups, find the first term,
// record the group openers, relocate the connectives and test the balance.
// Throws OperationError for every failure other than unbalanced parentheses.
Composition compose(const RuleRows &rows, const Vocabulary &vocabulary, const QVariant &consequent);
