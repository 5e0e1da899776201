#pragma once

// The words a rule may use: the consequents with their terms, and for each
// consequent the antecedents that may appear in its rules, with their terms.
// They are the engine's fuzzy variable and term names, so every character
// matters. Order matters too: rule rows store positions in these lists.

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// Antecedent name to its ordered terms, in order.
using AntecedentTable = QVector<QPair<QString, QStringList>>;
// Consequent name to its ordered terms, in order.
using ConsAndTerms = QVector<QPair<QString, QStringList>>;
// Consequent name to the antecedent table of its rules, in the same order as
// ConsAndTerms.
using AnteAndTerms = QVector<QPair<QString, AntecedentTable>>;

struct Vocabulary {
    AnteAndTerms ante_and_terms;
    ConsAndTerms cons_and_terms;
};

// A fresh vocabulary pair; each new rule model gets its own.
Vocabulary buildVocabulary();

// Choice lists for a row's connective and modifier: "AND", "OR" and "IS", "NOT".
const QStringList &connectives();
const QStringList &modifiers();

// Names of a table's entries, in order (an AntecedentTable has the shape of
// ConsAndTerms).
QStringList namesOf(const ConsAndTerms &table);
QStringList namesOf(const AnteAndTerms &table);

// The entry named `name`, or nullptr.
const QStringList *find(const ConsAndTerms &table, const QString &name);
const AntecedentTable *find(const AnteAndTerms &table, const QString &name);
