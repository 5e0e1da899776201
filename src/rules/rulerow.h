#pragma once

// A rule row: a mapping from field name to value. The row's kind is the text
// of its NameRole field; besides the kind a row holds only positions into the
// vocabulary and choice lists. Fields beginning with "set" are pending
// selections the view applies to the row's choosers when it shows the row.

#include "app/position.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <optional>

using RuleRow = QVariantMap;
using RuleRows = QVector<RuleRow>;

namespace RowKind {
inline const QString StartCondition = QStringLiteral("start_condition");
inline const QString Condition = QStringLiteral("condition");
inline const QString Consequent = QStringLiteral("consequent");
inline const QString OpenParentheses = QStringLiteral("open_parentheses");
inline const QString CloseParentheses = QStringLiteral("close_parentheses");
inline const QString Not = QStringLiteral("not");
} // namespace RowKind

namespace Field {
inline const QString AndOrRoleSel = QStringLiteral("AndOrRoleSel");
inline const QString AnteRoleSel = QStringLiteral("AnteRoleSel");
inline const QString ModifierRoleSel = QStringLiteral("ModifierRoleSel");
inline const QString TermRoleSel = QStringLiteral("TermRoleSel");
inline const QString NameRole = QStringLiteral("NameRole");
inline const QString ConsRoleSel = QStringLiteral("ConsRoleSel");
inline const QString SetAnteRoleSel = QStringLiteral("setAnteRoleSel");
inline const QString SetTermRoleSel = QStringLiteral("setTermRoleSel");
inline const QString SetModifierRoleSel = QStringLiteral("setModifierRoleSel");
inline const QString SetAndOrRoleSel = QStringLiteral("setAndOrRoleSel");
inline const QString SetConsRoleSel = QStringLiteral("setConsRoleSel");
} // namespace Field

// A new row of `kind`: every field of that kind 0, NameRole the kind. A kind
// outside the six gives a row with NameRole alone.
RuleRow newRow(const QString &kind);


// The kind of a row: the text of its NameRole field.
inline QString kindOf(const RuleRow &row)
{
    return row.value(Field::NameRole).toString();
}
