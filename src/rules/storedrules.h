#pragma once

// The stored-rule list the rule editor shows: the texts of the rule store as
// last read, with the changes that a replacing save and a delete make to them,
// and the position the view chose among them. A list model with one row per
// stored rule, so that a view keeps its own state (scrolling, the rows it
// made) across a delete or a re-read that only adds rules.
//
// The list changes only through read(), replace(), remove() and setTexts();
// appending to the store leaves it as it is until the next read().

#include "rules/ruletext.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <optional>

class StoredRules : public QAbstractListModel {
    Q_OBJECT
    // The row the view chose: a position from 0 that names a row, else -1.
    // To the view, -1 and other negative positions mean nothing is chosen.
    Q_PROPERTY(int chosenRow READ chosenRow NOTIFY chosenRowChanged)
    // Why the store could not be read the last time it was, as the view says
    // it ("Cannot read custom_rules.txt: Permission denied"); empty once a
    // read succeeds.
    Q_PROPERTY(QString readProblem READ readProblem NOTIFY readProblemChanged)

public:
    enum Roles {
        // The rule text as it stands in the store.
        TextRole = Qt::UserRole + 1,
        // The rule in words, as the editor's rows read (the text itself when
        // the engine cannot read it).
        WordsRole,
        // Whether the engine can read the text.
        ReadableRole,
        // Why it cannot; empty when it can.
        ProblemRole,
    };
    Q_ENUM(Roles)

    // `storePath` is the rule store the list reads and writes; an empty path
    // means none could be located, which every store operation reports.
    explicit StoredRules(QString storePath, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The text at `row`, or "" for a row outside the list.
    Q_INVOKABLE QString textAt(int row) const;
    // The first row holding `text`, or -1.
    Q_INVOKABLE int indexOf(const QString &text) const { return m_texts.indexOf(text); }

    const QStringList &texts() const { return m_texts; }
    // Takes `texts` as the list. Views are told of rows added at the end when
    // the new list only extends the held one, of a reset otherwise. Returns
    // whether the list changed.
    bool setTexts(const QStringList &texts);

    // The store's path; fails when none was located.
    QString storePath() const;
    // The store's texts become the list (setTexts). A store that cannot be
    // read fails, leaves the list as it was and sets readProblem.
    void read();
    QString readProblem() const { return m_readProblem; }
    // Puts `text` in place of the rule at `row` (a row of the list).
    void replace(int row, const QString &text);
    // Removes the rule at `row` (a row of the list).
    void remove(int row);
    // Rewrites the store from the list.
    void rewriteStore() const;
    // Adds `text` at the end of the store; the list stays as it is.
    void appendToStore(const QString &text) const;

    // The view's choice as it wrote it (any value; unset is an invalid
    // QVariant). Returns whether it changed.
    QVariant selection() const { return m_selection; }
    bool setSelection(const QVariant &value);
    int chosenRow() const { return m_chosenRow; }
    // The row the selection names for an operation on it; fails when it is
    // unset or names no row. Negative positions count from the end when
    // `fromTheEnd`, else they are refused (to the view, -1 means nothing is
    // chosen).
    int selectedRow(bool fromTheEnd) const;

Q_SIGNALS:
    void textsChanged();
    void selectionChanged();
    void chosenRowChanged();
    void readProblemChanged();

private:
    void updateChosenRow();
    void setReadProblem(const QString &problem);
    // The engine's reading of the text at `row`, made the first time the row
    // is asked for it: a view asks for the rows it shows, so reading a large
    // store costs no parse of every text.
    const RuleText::Reading &readingAt(int row) const;

    QString m_storePath;
    QStringList m_texts;
    // The engine's reading of each text as far as it has been asked for; a
    // row holds none until then.
    mutable QVector<std::optional<RuleText::Reading>> m_readings;
    QVariant m_selection;
    int m_chosenRow = -1;
    QString m_readProblem;
};
