#include "positions.h"

#include "app/position.h"

int Positions::resolve(const QVariant &position, int count) const
{
    const std::optional<long long> value = positionValue(position);
    if (!value)
        return -1;
    return resolvePosition(*value, count).value_or(-1);
}

QVariant Positions::entry(const QVariantList &list, const QVariant &position) const
{
    const int index = resolve(position, list.size());
    return index < 0 ? QVariant() : list.at(index);
}
