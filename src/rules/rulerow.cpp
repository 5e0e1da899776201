#include "rulerow.h"

#include <QStringList>

namespace {

// The fields of a new row of each kind besides NameRole; every one starts at 0.
QStringList fieldsOf(const QString &kind)
{
    using namespace Field;
    if (kind == RowKind::StartCondition)
        return {AnteRoleSel, ModifierRoleSel, TermRoleSel, SetAnteRoleSel, SetTermRoleSel, SetModifierRoleSel};
    if (kind == RowKind::Condition)
        return {AndOrRoleSel,   AnteRoleSel,    ModifierRoleSel,    TermRoleSel,
                SetAnteRoleSel, SetTermRoleSel, SetModifierRoleSel, SetAndOrRoleSel};
    if (kind == RowKind::Consequent)
        return {ConsRoleSel, TermRoleSel, SetConsRoleSel, SetTermRoleSel};
    return {};
}

} // namespace

RuleRow newRow(const QString &kind)
{
    RuleRow row;
    for (const QString &field : fieldsOf(kind))
        row.insert(field, 0);
    row.insert(Field::NameRole, kind);
    return row;
}

