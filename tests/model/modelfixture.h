#pragma once

// Small fixtures for the rule model tests: a model over a fresh vocabulary, a
// record of the row notifications a view receives, and the writes a view
// makes when it shows a row.

#include "rules/rulemodel.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace ModelFixture {

inline std::unique_ptr<RuleModel> newModel()
{
    Vocabulary vocabulary = buildVocabulary();
    return std::make_unique<RuleModel>(std::move(vocabulary.ante_and_terms), std::move(vocabulary.cons_and_terms));
}

// Every model under test is watched by Qt's own model checker.
inline std::unique_ptr<QAbstractItemModelTester> watch(RuleModel *model)
{
    return std::make_unique<QAbstractItemModelTester>(model,
                                                      QAbstractItemModelTester::FailureReportingMode::QtTest);
}

inline QStringList kinds(const RuleModel &model)
{
    QStringList list;
    for (const RuleRow &row : model.rows())
        list.append(kindOf(row));
    return list;
}

inline QTimer *clearingTimer(RuleModel &model)
{
    return model.findChild<QTimer *>(QStringLiteral("clearing"));
}

// The row notifications in the order views receive them: "+first-last" for
// an insertion, "-first-last" for a removal, "~first-last" for a change of
// every role, "~first-last:roles" when only some roles changed.
class Notifications : public QObject {
public:
    explicit Notifications(RuleModel *model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { add('+', first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { add('-', first, last); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to, const QVector<int> &roles) {
                    QString event = QStringLiteral("~%1-%2").arg(from.row()).arg(to.row());
                    if (!roles.isEmpty())
                        event += QStringLiteral(":%1").arg(roles.size());
                    m_events.append(event);
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_events.append(QStringLiteral("reset")); });
    }
    QStringList take()
    {
        QStringList events = m_events;
        m_events.clear();
        return events;
    }

private:
    void add(char sign, int first, int last)
    {
        m_events.append(QStringLiteral("%1%2-%3").arg(QLatin1Char(sign)).arg(first).arg(last));
    }
    QStringList m_events;
};

// What a view does when it shows the rows: the consequent row's pending
// consequent first (which changes the antecedent lists), then every row's
// pending selections written back as its current ones.
inline void applyPendingSelections(RuleModel &model)
{
    const int count = model.rowCount();
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model.index(row);
        if (model.data(index, RuleModel::NameRole).toString() == RowKind::Consequent)
            model.setData(index, model.data(index, RuleModel::setConsRoleSel), RuleModel::ConsRoleSel);
    }
    const std::pair<int, int> pairs[] = {
        {RuleModel::setAndOrRoleSel, RuleModel::AndOrRoleSel},
        {RuleModel::setAnteRoleSel, RuleModel::AnteRoleSel},
        {RuleModel::setModifierRoleSel, RuleModel::ModifierRoleSel},
        {RuleModel::setTermRoleSel, RuleModel::TermRoleSel},
    };
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model.index(row);
        for (const auto &[pending, current] : pairs) {
            const QVariant value = model.data(index, pending);
            if (value.isValid())
                model.setData(index, value, current);
        }
    }
}

// Edits the rows the way the view does, one command at a time:
//   "append <kind>", "before <kind>", "remove <row>",
//   "set <row> <role name> <value>" (an integer value is written as one),
//   "consequent <value>"; a row may be given as "last".
inline void apply(RuleModel &model, const QStringList &commands)
{
    const auto value = [](const QString &text) {
        bool isNumber = false;
        const int number = text.toInt(&isNumber);
        return isNumber ? QVariant(number) : QVariant(text);
    };
    for (const QString &command : commands) {
        const QStringList parts = command.split(QLatin1Char(' '));
        const auto row = [&](const QString &text) {
            return text == QLatin1String("last") ? model.rowCount() - 1 : text.toInt();
        };
        const QString &verb = parts.at(0);
        if (verb == QLatin1String("append")) {
            model.appendRow(parts.at(1));
        } else if (verb == QLatin1String("before")) {
            model.appendRowBefore(parts.at(1));
        } else if (verb == QLatin1String("remove")) {
            model.removeRow(row(parts.at(1)));
        } else if (verb == QLatin1String("consequent")) {
            model.setConsequent(value(parts.at(1)));
        } else if (verb == QLatin1String("set")) {
            const int role = model.roleNames().key(parts.at(2).toLatin1(), -1);
            if (role == -1 || !model.setData(model.index(row(parts.at(1))), value(parts.at(3)), role))
                qFatal("the test's edit \"%s\" was refused", qPrintable(command));
        } else {
            qFatal("unknown edit \"%s\"", qPrintable(command));
        }
    }
}

// Rows that compose to "Mode['Play'] ,Pattern['Outro']" on a new model.
inline const QStringList PlayOutro = {QStringLiteral("set last ConsRoleSel 2"),
                                      QStringLiteral("set last TermRoleSel 10")};

} // namespace ModelFixture
