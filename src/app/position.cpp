#include "position.h"

#include <cmath>
#include <limits>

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

std::optional<int> resolveIn(const QVariant &value, int size)
{
    const std::optional<long long> position = positionValue(value);
    if (!position)
        return std::nullopt;
    return resolvePosition(*position, size);
}
