#pragma once

#include <QVariant>

#include <optional>

// Positions index their lists the way the view and the stored rows use them:
// in a list of n entries, 0 <= p < n names entry p and -n <= p < 0 names entry
// n + p (-1 is the last entry). Any other position names no entry.
inline std::optional<int> resolvePosition(long long position, int size)
{
    if (position >= 0 && position < size)
        return static_cast<int>(position);
    if (position < 0 && position >= -static_cast<long long>(size))
        return static_cast<int>(size + position);
    return std::nullopt;
}

template<typename List>
auto entryAt(const List &list, long long position) -> std::optional<typename List::value_type>
{
    if (const auto index = resolvePosition(position, static_cast<int>(list.size())))
        return list.at(*index);
    return std::nullopt;
}

// The integer a stored value holds (a row field, the model's consequent, a
// selection), to be used as a position; none when the value is no integer:
// absent, text, a truth value or a fraction. A whole number held as floating
// point (as QML can hand numbers over) counts as that integer.
std::optional<long long> positionValue(const QVariant &value);
// The entry of a list of `size` entries that `value` names (positionValue()
// and the position rule above), or none.
std::optional<int> resolveIn(const QVariant &value, int size);
