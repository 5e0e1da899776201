#pragma once

// How the rule editor's held values (editingRule, the stored-rule selection)
// compare. Unset is an invalid or null QVariant, distinct from every value.

#include <QVariant>

bool isUnset(const QVariant &value);

// Equality for the property setters. QVariant's own operator== converts
// between types ("2" equals 2), which would let a write that changes what a
// position names pass as no change; here values of different types are equal
// only when both are the same whole number.
bool sameValue(const QVariant &a, const QVariant &b);
