#include "loading.h"

#include "app/errors.h"
#include "rules/ruletext.h"

#include <vector>

namespace {

const QString WrongFormat = QStringLiteral("Wrong rule format");

bool isOpener(const QString &item)
{
    return item.size() > 1 && item.startsWith(QLatin1Char('('));
}

} // namespace

// Undoes the connective relocation: every stand-alone connective goes back
// into the first opened term ("(" followed by more) after it, while the "~"
// items between them shift one place towards the connective and the last of
// them becomes the "(" (the connective travels through the "~" items).
//
// Done item by item, the scan from each connective walks every item up to its
// opened term, and many connectives before a long stretch make that quadratic.
// What one scan changes is only the connective's own item, the last "~"
// between it and the opened term, and the opened term itself, and the opened
// term it reaches is always the first one after it not yet taken. So the
// opened terms are taken in order from one list, and the "~" items from a stack
// that holds those before the current opened term.
bool undoConnectiveRelocation(QStringList &items)
{
    std::vector<int> openers;
    std::vector<int> negations;
    for (int p = 0; p < items.size(); ++p) {
        if (isOpener(items.at(p)))
            openers.push_back(p);
        else if (items.at(p) == QLatin1String("~"))
            negations.push_back(p);
    }

    size_t nextOpener = 0;
    size_t nextNegation = 0;
    std::vector<int> negationsBefore; // "~" items before the current opened term, not yet turned into "("
    for (int i = 0; i < items.size(); ++i) {
        const QString connective = items.at(i);
        if (connective != QLatin1String("&") && connective != QLatin1String("|"))
            continue;
        while (nextOpener < openers.size() && openers[nextOpener] < i)
            ++nextOpener;
        if (nextOpener == openers.size())
            return false;
        const int opener = openers[nextOpener++];
        while (nextNegation < negations.size() && negations[nextNegation] < opener)
            negationsBefore.push_back(negations[nextNegation++]);
        if (!negationsBefore.empty() && negationsBefore.back() > i) {
            items[i] = QStringLiteral("~");
            items[negationsBefore.back()] = QStringLiteral("(");
            negationsBefore.pop_back();
        } else {
            items[i] = QStringLiteral("(");
        }
        items[opener] = connective + items.at(opener).mid(1);
    }
    return true;
}

namespace {

int indexOfName(const AntecedentTable &table, const QString &name)
{
    for (int k = 0; k < table.size(); ++k) {
        if (table.at(k).first == name)
            return k;
    }
    return -1;
}

class RowMaker {
public:
    RowMaker(const QString &cons, const Vocabulary &vocabulary)
        : m_cons(cons)
        , m_vocabulary(vocabulary)
    {
    }

    // The row for `item` at `position` of `count` items; `first` tells whether
    // no first term has been met yet.
    RuleRow make(const QString &item, int position, int count, bool &first) const
    {
        if (item == QLatin1String("("))
            return newRow(RowKind::OpenParentheses);
        if (item == QLatin1String(")"))
            return newRow(RowKind::CloseParentheses);
        if (item == QLatin1String("~"))
            return newRow(RowKind::Not);
        if (first) {
            first = false;
            if (item.isEmpty())
                fail(QStringLiteral("item %1 is empty where the rule's first condition should stand")
                         .arg(position + 1));
            RuleRow row = newRow(RowKind::StartCondition);
            const bool negated = item.contains(QLatin1Char('~'));
            row.insert(Field::SetModifierRoleSel, negated ? 1 : 0);
            fillTerm(row, item, position, negated ? 1 : 0);
            return row;
        }
        if (position == count - 1) {
            RuleRow row = newRow(RowKind::Consequent);
            int consequent = -1;
            for (int k = 0; k < m_vocabulary.cons_and_terms.size(); ++k) {
                if (m_vocabulary.cons_and_terms.at(k).first == m_cons)
                    consequent = k;
            }
            if (consequent < 0)
                fail(QStringLiteral("\"%1\" is not a consequent").arg(m_cons));
            row.insert(Field::SetConsRoleSel, consequent);
            const QStringList &terms = m_vocabulary.cons_and_terms.at(consequent).second;
            row.insert(Field::SetTermRoleSel, termPosition(item, position, terms, m_cons));
            return row;
        }
        RuleRow row = newRow(RowKind::Condition);
        if (item.contains(QLatin1Char('&')))
            row.insert(Field::SetAndOrRoleSel, 0);
        else if (item.contains(QLatin1Char('|')))
            row.insert(Field::SetAndOrRoleSel, 1);
        else
            fail(WrongFormat);
        const bool negated = item.contains(QLatin1Char('~'));
        row.insert(Field::SetModifierRoleSel, negated ? 1 : 0);
        fillTerm(row, item, position, negated ? 2 : 1);
        return row;
    }

private:
    // The antecedent name starts at `nameStart` and runs up to the item's
    // first "["; its term follows.
    void fillTerm(RuleRow &row, const QString &item, int position, int nameStart) const
    {
        const int bracket = item.indexOf(QLatin1Char('['));
        if (bracket < 0)
            fail(QStringLiteral("item %1 \"%2\" has no \"[\" after an antecedent name").arg(position + 1).arg(item));
        const QString name = bracket > nameStart ? item.mid(nameStart, bracket - nameStart) : QString();
        const AntecedentTable *table = find(m_vocabulary.ante_and_terms, m_cons);
        if (!table)
            fail(QStringLiteral("\"%1\" is not a consequent").arg(m_cons));
        const int ante = indexOfName(*table, name);
        if (ante < 0)
            fail(QStringLiteral("item %1: \"%2\" is not an antecedent of \"%3\"").arg(position + 1).arg(name, m_cons));
        row.insert(Field::SetAnteRoleSel, ante);
        row.insert(Field::SetTermRoleSel, termPosition(item, position, table->at(ante).second, name));
    }

    static int termPosition(const QString &item, int position, const QStringList &terms, const QString &owner)
    {
        if (!item.contains(QLatin1Char('\'')))
            fail(QStringLiteral("item %1 \"%2\" has no term").arg(position + 1).arg(item));
        const QString term = RuleText::term(item);
        const int index = terms.indexOf(term);
        if (index < 0)
            fail(QStringLiteral("item %1: \"%2\" is not a term of \"%3\"").arg(position + 1).arg(term, owner));
        return index;
    }

    const QString &m_cons;
    const Vocabulary &m_vocabulary;
};

} // namespace

LoadResult loadRule(const QString &text, const Vocabulary &vocabulary)
{
    LoadResult result;
    const QString cons = RuleText::consequentName(text);
    QStringList items = RuleText::items(text);
    if (!undoConnectiveRelocation(items)) {
        result.error = WrongFormat;
        return result;
    }
    const RowMaker maker(cons, vocabulary);
    result.rows.reserve(items.size());
    bool first = true;
    try {
        for (int p = 0; p < items.size(); ++p)
            result.rows.append(maker.make(items.at(p), p, items.size(), first));
    } catch (const OperationError &e) {
        result.error = e.message();
    }
    return result;
}
