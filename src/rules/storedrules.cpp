#include "storedrules.h"

#include "app/errors.h"
#include "app/position.h"
#include "rules/heldvalue.h"
#include "rules/rulestore.h"
#include "rules/ruletext.h"

#include <QFileInfo>

#include <algorithm>

StoredRules::StoredRules(QString storePath, QObject *parent)
    : QAbstractListModel(parent)
    , m_storePath(std::move(storePath))
{
}

int StoredRules::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_texts.size();
}

QVariant StoredRules::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case TextRole:
        return m_texts.at(row);
    case WordsRole:
        return readingAt(row).words;
    case ReadableRole:
        return readingAt(row).readable;
    case ProblemRole:
        return readingAt(row).problem;
    default:
        return {};
    }
}

QHash<int, QByteArray> StoredRules::roleNames() const
{
    return {{TextRole, "ruleText"}, {WordsRole, "ruleWords"}, {ReadableRole, "readable"}, {ProblemRole, "problem"}};
}

QString StoredRules::textAt(int row) const
{
    return row >= 0 && row < m_texts.size() ? m_texts.at(row) : QString();
}

bool StoredRules::setTexts(const QStringList &texts)
{
    if (texts == m_texts)
        return false;
    const int held = m_texts.size();
    if (texts.size() > held && std::equal(m_texts.cbegin(), m_texts.cend(), texts.cbegin())) {
        beginInsertRows(QModelIndex(), held, texts.size() - 1);
        m_texts = texts;
        m_readings.resize(texts.size());
        endInsertRows();
    } else {
        beginResetModel();
        m_texts = texts;
        m_readings.clear();
        m_readings.resize(texts.size());
        endResetModel();
    }
    updateChosenRow();
    Q_EMIT textsChanged();
    return true;
}

QString StoredRules::storePath() const
{
    if (m_storePath.isEmpty())
        fail(QStringLiteral("the rule store cannot be located"));
    return m_storePath;
}

void StoredRules::read()
{
    const QString path = storePath();
    QStringList texts;
    try {
        texts = RuleStore::readAll(path);
    } catch (const RuleStore::StoreError &error) {
        setReadProblem(tr("Cannot read %1: %2").arg(QFileInfo(path).fileName(), error.cause()));
        throw;
    }
    setReadProblem(QString());
    setTexts(texts);
}

void StoredRules::setReadProblem(const QString &problem)
{
    if (problem == m_readProblem)
        return;
    m_readProblem = problem;
    Q_EMIT readProblemChanged();
}

const RuleText::Reading &StoredRules::readingAt(int row) const
{
    std::optional<RuleText::Reading> &reading = m_readings[row];
    if (!reading)
        reading = RuleText::reading(m_texts.at(row));
    return *reading;
}

void StoredRules::replace(int row, const QString &text)
{
    Q_ASSERT(row >= 0 && row < m_texts.size());
    if (m_texts.at(row) == text)
        return;
    m_texts[row] = text;
    m_readings[row].reset();
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {TextRole, WordsRole, ReadableRole, ProblemRole});
    Q_EMIT textsChanged();
}

void StoredRules::remove(int row)
{
    Q_ASSERT(row >= 0 && row < m_texts.size());
    beginRemoveRows(QModelIndex(), row, row);
    m_texts.removeAt(row);
    m_readings.removeAt(row);
    endRemoveRows();
    updateChosenRow();
    Q_EMIT textsChanged();
}

void StoredRules::rewriteStore() const
{
    RuleStore::rewrite(storePath(), m_texts);
}

void StoredRules::appendToStore(const QString &text) const
{
    RuleStore::append(storePath(), text);
}

bool StoredRules::setSelection(const QVariant &value)
{
    const QVariant normalised = isUnset(value) ? QVariant() : value;
    if (sameValue(normalised, m_selection))
        return false;
    m_selection = normalised;
    updateChosenRow();
    Q_EMIT selectionChanged();
    return true;
}

int StoredRules::selectedRow(bool fromTheEnd) const
{
    if (isUnset(m_selection))
        fail(QStringLiteral("no stored rule has been chosen"));
    const std::optional<long long> position = positionValue(m_selection);
    if (position && *position < 0 && !fromTheEnd)
        fail(QStringLiteral("no stored rule has been chosen (selection %1)").arg(*position));
    const std::optional<int> row = resolveIn(m_selection, m_texts.size());
    if (!row)
        fail(QStringLiteral("selection %1 names none of the %2 stored rules")
                 .arg(m_selection.toString())
                 .arg(m_texts.size()));
    return *row;
}

void StoredRules::updateChosenRow()
{
    const std::optional<long long> position = positionValue(m_selection);
    const int row = position && *position >= 0 ? resolvePosition(*position, m_texts.size()).value_or(-1) : -1;
    if (row == m_chosenRow)
        return;
    m_chosenRow = row;
    Q_EMIT chosenRowChanged();
}
