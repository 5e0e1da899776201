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
    // Every run of group openers is directly followed by a connective (the
    // group's first condition), so each connective moves only across its own
    // group's "(" and "~" items.
    bool runsOpenConditions = true;
};

inline bool isConnective(QChar c)
{
    return c == QLatin1Char('&') || c == QLatin1Char('|');
}

inline Composed composeSerialised(const QString &serialised)
{
    Composed result;

    // Remove empty groups, one left-to-right pass.
    QString text;
    for (int i = 0; i < serialised.size();) {
        if (serialised[i] == QLatin1Char('(')) {
            int j = i + 1;
            while (j < serialised.size() && serialised[j] == QLatin1Char(' '))
                ++j;
            if (j + 1 < serialised.size() && serialised[j] == QLatin1Char(')')
                && serialised[j + 1] == QLatin1Char(' ')) {
                i = j + 2;
                continue;
            }
        }
        text += serialised[i++];
    }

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
    for (int p = start; p < text.size();) {
        if (!unit(p)) {
            ++p;
            continue;
        }
        positions.push_back(p);
        while (int length = unit(p))
            p += length;
        if (p >= text.size() || !isConnective(text[p]))
            result.runsOpenConditions = false;
    }

    // Relocate, on the text as it changes.
    for (const int i : positions) {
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
