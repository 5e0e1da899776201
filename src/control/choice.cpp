#include "choice.h"

#include "app/position.h"

#include <limits>

QVariantList Choice::listValue() const
{
    QVariantList result;
    result.reserve(m_list.size());
    for (const QString &entry : m_list)
        result.append(entry);
    return result;
}

bool Choice::setList(const QVariantList &value)
{
    QStringList list;
    list.reserve(value.size());
    for (const QVariant &entry : value)
        list.append(entry.toString());
    return setList(list);
}

bool Choice::setList(const QStringList &value)
{
    if (value == m_list)
        return false;
    m_list = value;
    return true;
}

bool Choice::select(int position)
{
    if (m_selection == position)
        return false;
    m_selection = position;
    return true;
}

Choice::Write Choice::write(const QVariant &value)
{
    // The same reading of a value as a position as everywhere else.
    const std::optional<long long> position = positionValue(value);
    if (!position || *position < std::numeric_limits<int>::min() || *position > std::numeric_limits<int>::max())
        return Write::Refused;
    return select(static_cast<int>(*position)) ? Write::Changed : Write::Unchanged;
}

std::optional<QString> Choice::entry() const
{
    if (!m_selection)
        return std::nullopt;
    return entryAt(m_list, *m_selection);
}

std::optional<QString> Choice::chosen() const
{
    if (isNothing())
        return std::nullopt;
    return entry();
}
