#pragma once

// One choice of the control surface: a list of texts and the position of the
// user's choice in it. The position is -1 when the view reports that nothing
// is chosen, and unset (distinct from every integer) until the view reports
// anything. Positions name entries by the position rule of app/position.h,
// so -1 also names the last entry wherever a lookup does not test for it
// first.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class Choice {
public:
    enum class Write { Unchanged, Changed, Refused };

    Choice() = default;
    explicit Choice(QStringList list, std::optional<int> selection = std::nullopt)
        : m_list(std::move(list))
        , m_selection(selection)
    {
    }

    const QStringList &list() const { return m_list; }
    std::optional<int> selection() const { return m_selection; }
    bool isSet() const { return m_selection.has_value(); }
    // The view reported that nothing is chosen.
    bool isNothing() const { return m_selection == -1; }

    // As the view sees them: the list as a QVariantList, an unset selection
    // as an invalid QVariant (undefined in QML).
    QVariantList listValue() const;
    QVariant selectionValue() const { return m_selection ? QVariant(*m_selection) : QVariant(); }

    // Each returns whether the held value changed; a list is stored as a copy
    // of its entries' texts.
    bool setList(const QVariantList &value);
    bool setList(const QStringList &value);
    bool select(int position);
    // A property write from the view: only a whole number that fits an int is
    // a position (no text, truth values or fractions); anything else is
    // refused and changes nothing.
    Write write(const QVariant &value);

    // The entry the selection names, -1 included (the last one); none while
    // unset or when the position names no entry.
    std::optional<QString> entry() const;
    // The entry the user chose: as entry(), but -1 names none.
    std::optional<QString> chosen() const;

private:
    QStringList m_list;
    std::optional<int> m_selection;
};
