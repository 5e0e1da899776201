#include "rulerow.h"

#include <QStringList>

#include <cmath>
#include <limits>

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

std::optional<long long> positionValue(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(unsignedValue);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 2^63 is exactly representable; anything at or beyond it names no
        // entry of any list anyway.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(number) || std::trunc(number) != number || number >= limit || number < -limit)
            return std::nullopt;
        return static_cast<long long>(number);
    }
    default:
        return std::nullopt;
    }
}
