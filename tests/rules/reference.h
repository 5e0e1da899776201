#pragma once

// Composition steps 2 to 6 and the loader's relocation pass written the plain
// way, character by character and item by item, exactly as the rule format
// describes them (and quadratic in the worst case, which is why the real ones
// are written otherwise). The fuzzer checks the real ones against these.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Reference {

struct Composed {
    bool failed = false;
    bool balanced = false;
    QString text;
    // An empty group the one pass of the removal left, as the "( ) " of
    // "( ( ) ) ".
    bool emptyGroupLeft = false;
    // Every relocation is one that loading undoes into rows composing into
    // the same text (see relocationLoadsBack).
    bool relocationsLoadBack = true;
};

inline bool isConnective(QChar c)
{
    return c == QLatin1Char('&') || c == QLatin1Char('|');
}

// Whether the rows loaded back from one relocated run of group openers
// compose into the same text again. `run` holds the run's items (a "~" that
// the run's last unit takes from the front of a term, as in
// "( ~Mode['Play']", belongs to the term) and `between` the items from the
// run's end up to the condition whose connective the relocation takes.
//
// Loading sends each stand-alone connective to the first opened term after
// it; every "~" item it passes moves one place towards the connective and the
// last one becomes the "(", while everything else stays. So a run of "("
// items alone comes back exactly, whatever the connective crossed (a ")", the
// first term, another group's items), provided no "~" item lies between the
// run's start and its condition. A run with a "~" comes back rearranged, and
// two such shapes still compose into the same text, both only when the run
// is directly followed by its condition: "~ ( ( ..." comes back as itself,
// and "( ~ ( ..." (or "( ~" alone) as "~ ( ( ...", whose relocation is the
// same "& ~ ( (...".
// Every other "~" comes back where composition moves the connective
// elsewhere: rows not, open, not, open, condition are stored "& ~ ( ~ (...",
// load back as not, not, open, open, condition and compose into
// "~ & ~ ( (..." (the first "~" now begins no unit); likewise "( ~ ~ (",
// "( ( ~", or "( ~" with the first term between it and its condition. A run
// beginning with "~" that is not directly followed by its condition never
// comes back either: the relocation glues the item before the condition onto
// the condition's term, as in "Mode['Play'] & ~ ( ~ )Bar['8th'] ..." (which
// does not load) or "Mode['Play'] & ~ ( ~ ) ~ (Bar['8th'] ) ..." (whose "~"
// items loading moves, composed again "Mode['Play'] ~ & ~ ( ~ ) (Bar...").
inline bool relocationLoadsBack(const QStringList &run, const QStringList &between)
{
    const auto onlyOpen = [](const QStringList &items, int from) {
        for (int k = from; k < items.size(); ++k) {
            if (items.at(k) != QLatin1String("("))
                return false;
        }
        return true;
    };
    if (onlyOpen(run, 0))
        return !between.contains(QStringLiteral("~"));
    if (!between.isEmpty() || run.size() < 2)
        return false;
    if (run.at(0) == QLatin1String("~"))
        return onlyOpen(run, 1);
    return run.at(0) == QLatin1String("(") && run.at(1) == QLatin1String("~") && onlyOpen(run, 2);
}

inline Composed composeSerialised(const QString &serialised)
{
    Composed result;

    // Remove empty groups, one left-to-right pass.
    const auto emptyGroupAt = [](const QString &in, int i) {
        if (in[i] != QLatin1Char('('))
            return 0;
        int j = i + 1;
        while (j < in.size() && in[j] == QLatin1Char(' '))
            ++j;
        return j + 1 < in.size() && in[j] == QLatin1Char(')') && in[j + 1] == QLatin1Char(' ') ? j + 2 - i : 0;
    };
    QString text;
    for (int i = 0; i < serialised.size();) {
        if (const int length = emptyGroupAt(serialised, i)) {
            i += length;
            continue;
        }
        text += serialised[i++];
    }
    for (int i = 0; i < text.size() && !result.emptyGroupLeft; ++i)
        result.emptyGroupLeft = emptyGroupAt(text, i) > 0;

    // The first term.
    int start = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('(') && text[i] != QLatin1Char(' ') && text[i] != QLatin1Char('~')) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        result.failed = true;
        return result;
    }

    // Group openers.
    auto unit = [&text](int p) {
        int end = 0;
        if (text.mid(p, 2) == QLatin1String("( "))
            end = p + 2;
        else if (text.mid(p, 4) == QLatin1String("~ ( "))
            end = p + 4;
        else
            return 0;
        if (text.mid(end, 1) == QLatin1String("~"))
            ++end;
        if (text.mid(end, 1) == QLatin1String(" "))
            ++end;
        return end - p;
    };
    std::vector<int> positions;
    std::vector<int> ends;
    for (int p = start; p < text.size();) {
        if (!unit(p)) {
            ++p;
            continue;
        }
        positions.push_back(p);
        while (int length = unit(p))
            p += length;
        ends.push_back(p);
    }

    // The items of the text before relocating, and the item each position
    // falls in. A move changes nothing at or after a later recorded position
    // unless it glues two items together (a run beginning with "~" not
    // directly followed by its condition), which fails the check at once: so
    // while the check holds, these are also the items and item positions of
    // the text as the moves have left it, from the current position on.
    const QStringList items = text.split(QLatin1Char(' '));
    std::vector<int> itemAt(size_t(text.size()) + 1, 0);
    for (int p = 0; p < text.size(); ++p)
        itemAt[size_t(p) + 1] = itemAt[size_t(p)] + (text[p] == QLatin1Char(' '));

    // Relocate, on the text as it changes.
    for (size_t r = 0; r < positions.size(); ++r) {
        const int i = positions[r];
        int m = -1;
        for (int k = i; k < text.size(); ++k) {
            if (isConnective(text[k])) {
                m = k;
                break;
            }
        }
        if (m < 0) {
            result.failed = true;
            return result;
        }
        if (result.relocationsLoadBack) {
            const int first = itemAt[size_t(i)];
            const int end = itemAt[size_t(ends[r])];
            const int condition = itemAt[size_t(m)];
            if (text[i] != QLatin1Char('(') && text[i] != QLatin1Char('~'))
                result.relocationsLoadBack = false;
            else
                result.relocationsLoadBack =
                    relocationLoadsBack(items.mid(first, end - first), items.mid(end, condition - end));
        }
        const QChar c = text[m];
        if (text[i] == QLatin1Char('(')) {
            text[i] = c;
            text[m] = QLatin1Char('(');
        } else if (text[i] == QLatin1Char('~')) {
            text.replace(i, 1, QString(c) + QLatin1String(" ~"));
            text.remove(m + 1, 2);
        }
    }

    // Balance.
    int open = 0;
    result.balanced = true;
    for (const QChar c : text) {
        if (c == QLatin1Char('('))
            ++open;
        else if (c == QLatin1Char(')') && open-- == 0) {
            result.balanced = false;
            break;
        }
    }
    result.balanced = result.balanced && open == 0;
    result.text = text;
    return result;
}

// Whether the rows loaded from `text` (composed, balanced and loaded without
// error, `composed` its plain composition) compose into `text` again. They
// do not, by the two algorithms themselves, when:
//  - a relocation is not one loading undoes into the same text (see
//    relocationLoadsBack), such as rows not, open, not, open, condition,
//    stored "& ~ ( ~ (..." and composed again "~ & ~ ( (...";
//  - the one pass of the removal left an empty group, as the "( ) " of
//    "( ( ) ) ": its rows come back, and composing them removes it this time;
//  - the text holds a second consequent clause, from a consequent row
//    followed by rows the removal of empty groups does not delete: the clause
//    is written without a space after it, so the last item holds both clauses
//    and its term is read between its first two quotes. (Rows after the
//    consequent that leave a space instead end the text with an empty item,
//    which does not load.)
// Every other loaded text comes back.
inline bool comesBack(const Composed &composed, const QString &text)
{
    return composed.relocationsLoadBack && !composed.emptyGroupLeft && text.count(QLatin1Char(',')) == 1;
}

inline bool undoRelocation(QStringList &items)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items[i] != QLatin1String("&") && items[i] != QLatin1String("|"))
            continue;
        const QString connective = items[i];
        int c = i;
        bool found = false;
        for (int j = i; j < items.size(); ++j) {
            if (items[j].size() > 1 && items[j].startsWith(QLatin1Char('('))) {
                items[c] = QStringLiteral("(");
                items[j] = connective + items[j].mid(1);
                found = true;
                break;
            }
            if (items[j] == QLatin1String("~")) {
                items[c] = QStringLiteral("~");
                items[j] = connective;
                c = j;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace Reference
