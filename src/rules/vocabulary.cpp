#include "vocabulary.h"

#include "engine/vocabularytable.h"

#include <algorithm>

// Everything here is converted from the plain tables in vocabularytable.h, the
// one place where the names are written down.

namespace {

QString toQString(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QStringList toQStringList(const VocabularyTable::Terms &terms)
{
    QStringList list;
    list.reserve(static_cast<int>(terms.size()));
    for (const auto term : terms)
        list.append(toQString(term));
    return list;
}

AntecedentTable toAntecedentTable(const VocabularyTable::Table &table)
{
    AntecedentTable result;
    result.reserve(static_cast<int>(table.size()));
    for (const auto &[name, terms] : table)
        result.append({toQString(name), toQStringList(terms)});
    return result;
}

template<typename Table>
QStringList names(const Table &table)
{
    QStringList list;
    list.reserve(table.size());
    for (const auto &entry : table)
        list.append(entry.first);
    return list;
}

template<typename Table>
auto findEntry(const Table &table, const QString &name) -> decltype(&table.front().second)
{
    const auto it =
        std::find_if(table.cbegin(), table.cend(), [&name](const auto &entry) { return entry.first == name; });
    return it == table.cend() ? nullptr : &it->second;
}

} // namespace

Vocabulary buildVocabulary()
{
    Vocabulary vocabulary;
    vocabulary.cons_and_terms = toAntecedentTable(VocabularyTable::Consequents);
    vocabulary.ante_and_terms.reserve(static_cast<int>(VocabularyTable::Antecedents.size()));
    for (const auto &[consequent, table] : VocabularyTable::Antecedents)
        vocabulary.ante_and_terms.append({toQString(consequent), toAntecedentTable(*table)});
    return vocabulary;
}

const QStringList &connectives()
{
    static const QStringList list = toQStringList(VocabularyTable::Connectives);
    return list;
}

const QStringList &modifiers()
{
    static const QStringList list = toQStringList(VocabularyTable::Modifiers);
    return list;
}

QStringList namesOf(const ConsAndTerms &table)
{
    return names(table);
}

QStringList namesOf(const AnteAndTerms &table)
{
    return names(table);
}

const QStringList *find(const ConsAndTerms &table, const QString &name)
{
    return findEntry(table, name);
}

const AntecedentTable *find(const AnteAndTerms &table, const QString &name)
{
    return findEntry(table, name);
}
