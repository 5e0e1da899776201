#include "heldvalue.h"

#include "app/position.h"

#include <QMetaType>

bool isUnset(const QVariant &value)
{
    return !value.isValid() || value.userType() == QMetaType::Nullptr;
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    if (isUnset(a) || isUnset(b))
        return isUnset(a) == isUnset(b);
    if (a.userType() == b.userType())
        return a == b;
    const std::optional<long long> pa = positionValue(a);
    const std::optional<long long> pb = positionValue(b);
    return pa && pb && *pa == *pb;
}
