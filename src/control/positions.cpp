#include "positions.h"

#include "app/position.h"

int Positions::resolve(const QVariant &position, int count) const
{
    return resolveIn(position, count).value_or(-1);
}

QVariant Positions::entry(const QVariantList &list, const QVariant &position) const
{
    const int index = resolve(position, list.size());
    return index < 0 ? QVariant() : list.at(index);
}
