// The stored-rule list model: its rows follow reads, deletes and replacing
// saves, each announced the way a view needs it, and the row the view chose.

#include "app/errors.h"
#include "rules/rulemodel.h"
#include "rules/storedrules.h"

#include "modelfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <utility>

namespace {

// What a view is told, in order: "+first-last", "-first-last", "~first-last"
// and "reset".
class Notices : public QObject {
public:
    explicit Notices(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { add('+', first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { add('-', first, last); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) { add('~', from.row(), to.row()); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { m_notices.append(QStringLiteral("reset")); });
    }
    QStringList take() { return std::exchange(m_notices, {}); }

private:
    void add(char sign, int first, int last)
    {
        m_notices.append(QStringLiteral("%1%2-%3").arg(QLatin1Char(sign)).arg(first).arg(last));
    }
    QStringList m_notices;
};

QStringList rows(const StoredRules &list)
{
    QStringList texts;
    for (int row = 0; row < list.rowCount(); ++row)
        texts.append(list.data(list.index(row), StoredRules::TextRole).toString());
    return texts;
}

// save_rule's "passed", without its trace of editingRule.
int save(RuleModel &model)
{
    TestSupport::StreamCapture trace(1);
    return model.save_rule().toMap().value(QStringLiteral("passed"), -1).toInt();
}

const QString A = QStringLiteral("Mode['Play'] ,Pattern['Outro']");
const QString B = QStringLiteral("Bar['8th'] ,Pattern['Fill-1']");

} // namespace

class TestStoredRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsFollowTheList_data();
    void rowsFollowTheList();
    void chosenRow_data();
    void chosenRow();
    void withoutAStore();
    void unreadableStoreIsReported_data();
    void unreadableStoreIsReported();
    void ruleModelDelegates();
};

void TestStoredRules::rowsFollowTheList_data()
{
    // Steps: "store a,b" writes the store, "read", "remove <row>",
    // "replace <row> <text>", "rewrite", "set a,b" (the list assigned).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("notices"); // those of the last step
    QTest::addColumn<int>("listChanges");      // textsChanged in all

    // clang-format off
    QTest::newRow("first read") << QStringList{"store a,b", "read"} << QStringList{"a", "b"} << QStringList{"+0-1"} << 1;
    QTest::newRow("unchanged store read again") << QStringList{"store a,b", "read", "read"} << QStringList{"a", "b"} << QStringList() << 1;
    QTest::newRow("read after an append adds the new rows")
        << QStringList{"store a,b", "read", "store a,b,c,d", "read"} << QStringList{"a", "b", "c", "d"} << QStringList{"+2-3"} << 2;
    QTest::newRow("read of a shorter store resets")
        << QStringList{"store a,b,c", "read", "store a,c", "read"} << QStringList{"a", "c"} << QStringList{"reset"} << 2;
    QTest::newRow("read of a changed store resets")
        << QStringList{"store a,b", "read", "store a,x,c", "read"} << QStringList{"a", "x", "c"} << QStringList{"reset"} << 2;
    QTest::newRow("read of an emptied store resets")
        << QStringList{"store a,b", "read", "store ", "read"} << QStringList() << QStringList{"reset"} << 2;
    QTest::newRow("remove the middle row") << QStringList{"store a,b,c", "read", "remove 1"} << QStringList{"a", "c"} << QStringList{"-1-1"} << 2;
    QTest::newRow("remove the last row") << QStringList{"store a,b,c", "read", "remove 2"} << QStringList{"a", "b"} << QStringList{"-2-2"} << 2;
    QTest::newRow("a removal the store was rewritten with reads back as it is")
        << QStringList{"store a,b,c", "read", "remove 0", "rewrite", "read"} << QStringList{"b", "c"} << QStringList() << 2;
    QTest::newRow("replace a row") << QStringList{"store a,b,c", "read", "replace 1 x"} << QStringList{"a", "x", "c"} << QStringList{"~1-1"} << 2;
    QTest::newRow("replace by the same text") << QStringList{"store a,b,c", "read", "replace 1 b"} << QStringList{"a", "b", "c"} << QStringList() << 1;
    QTest::newRow("the list assigned whole") << QStringList{"store a,b", "read", "set b,a"} << QStringList{"b", "a"} << QStringList{"reset"} << 2;
    QTest::newRow("the list assigned longer") << QStringList{"store a", "read", "set a,b"} << QStringList{"a", "b"} << QStringList{"+1-1"} << 2;
    // clang-format on
}

// Catches rows out of step with the list, a view told of a reset where rows
// were only added or removed (it would lose its place and its rows), told of
// nothing where the list changed, or told of a change that did not happen.
void TestStoredRules::rowsFollowTheList()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, notices);
    QFETCH(int, listChanges);

    TestSupport::TempResources resources;
    StoredRules list(resources.store());
    const auto tester = ModelFixture::watch(&list);
    Notices told(&list);
    QSignalSpy changes(&list, &StoredRules::textsChanged);
    for (const QString &step : steps) {
        told.take();
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString argument = step.section(QLatin1Char(' '), 1, 1);
        if (verb == QLatin1String("store"))
            resources.writeStore(TestSupport::storeBytes(argument.split(QLatin1Char(','), Qt::SkipEmptyParts)));
        else if (verb == QLatin1String("read"))
            list.read();
        else if (verb == QLatin1String("remove"))
            list.remove(argument.toInt());
        else if (verb == QLatin1String("replace"))
            list.replace(argument.toInt(), step.section(QLatin1Char(' '), 2));
        else if (verb == QLatin1String("rewrite"))
            list.rewriteStore();
        else if (verb == QLatin1String("set"))
            list.setTexts(argument.split(QLatin1Char(',')));
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(told.take(), notices);
    QCOMPARE(rows(list), texts);
    QCOMPARE(list.texts(), texts);
    QCOMPARE(changes.count(), listChanges);
}

void TestStoredRules::chosenRow_data()
{
    QTest::addColumn<QVariant>("selection");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("afterRemovingRow0");

    QTest::newRow("unset") << QVariant() << -1 << -1;
    QTest::newRow("first") << QVariant(0) << 0 << 0;
    QTest::newRow("last") << QVariant(2) << 2 << -1;
    QTest::newRow("as QML writes it") << QVariant(1.0) << 1 << 1;
    QTest::newRow("-1 is nothing chosen") << QVariant(-1) << -1 << -1;
    QTest::newRow("beyond the list") << QVariant(3) << -1 << -1;
    QTest::newRow("text") << QVariant(QStringLiteral("1")) << -1 << -1;
    QTest::newRow("fraction") << QVariant(1.5) << -1 << -1;
}

// Catches a lit row the view did not choose (the last one for -1), or one
// that stays lit when the rows beneath it go.
void TestStoredRules::chosenRow()
{
    QFETCH(QVariant, selection);
    QFETCH(int, chosen);
    QFETCH(int, afterRemovingRow0);

    StoredRules list(QString{});
    list.setTexts({A, B, A});
    QSignalSpy spy(&list, &StoredRules::chosenRowChanged);
    list.setSelection(selection);
    QCOMPARE(list.chosenRow(), chosen);
    QCOMPARE(spy.count(), chosen == -1 ? 0 : 1);

    list.remove(0);
    QCOMPARE(list.chosenRow(), afterRemovingRow0);
    QCOMPARE(spy.count(), (chosen == -1 ? 0 : 1) + (afterRemovingRow0 == chosen ? 0 : 1));
}

// Catches a list without a store that reads or writes some other file, or
// changes before it fails.
void TestStoredRules::withoutAStore()
{
    StoredRules list(QString{});
    list.setTexts({A});
    const std::function<void()> operations[] = {[&] { list.read(); }, [&] { list.rewriteStore(); },
                                                [&] { list.appendToStore(B); }};
    for (const std::function<void()> &operation : operations) {
        bool failed = false;
        try {
            operation();
        } catch (const OperationError &) {
            failed = true;
        }
        QVERIFY(failed);
    }
    QCOMPARE(list.texts(), QStringList{A});
}

void TestStoredRules::unreadableStoreIsReported_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("problem");
    QTest::newRow("folder") << "folder" << "Cannot read custom_rules.txt: it is a folder";
    QTest::newRow("missing") << "missing" << "Cannot read custom_rules.txt: No such file or directory";
}

// Catches a store that cannot be read shown as an empty one (the list
// emptied, or no lasting reason), and a reason kept after the store is
// readable again.
void TestStoredRules::unreadableStoreIsReported()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, problem);
    TestSupport::TempResources resources;
    resources.writeStore(TestSupport::storeBytes({A}));
    StoredRules list(resources.store());
    const auto tester = ModelFixture::watch(&list);
    list.read();
    QCOMPARE(list.readProblem(), QString());
    QSignalSpy problemChanged(&list, &StoredRules::readProblemChanged);

    QVERIFY(QFile::remove(resources.store()));
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QDir(resources.folder()).mkdir(QStringLiteral("custom_rules.txt")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool failed = false;
        try {
            list.read();
        } catch (const OperationError &) {
            failed = true;
        }
        QVERIFY(failed);
    }
    QCOMPARE(list.readProblem(), problem);
    QCOMPARE(problemChanged.count(), 1);
    QCOMPARE(rows(list), QStringList{A});

    QDir(resources.store()).removeRecursively();
    QVERIFY(resources.writeStore(TestSupport::storeBytes({A, B})));
    list.read();
    QCOMPARE(list.readProblem(), QString());
    QCOMPARE(problemChanged.count(), 2);
    QCOMPARE(rows(list), (QStringList{A, B}));
}

// Catches a rule model whose stored-rule list is another object than it
// shows the view, or one the rule operations do not keep in step with
// rulesList and rulesListSelection.
void TestStoredRules::ruleModelDelegates()
{
    TestSupport::TempResources resources;
    resources.writeStore(TestSupport::storeBytes({A, B}));
    const std::unique_ptr<RuleModel> owner = ModelFixture::newModel();
    RuleModel &model = *owner;
    StoredRules *list = model.storedRules();
    QVERIFY(list);
    QCOMPARE(model.property("storedRules").value<QObject *>(), list);
    const auto tester = ModelFixture::watch(list);
    Notices told(list);

    model.read_rules();
    QCOMPARE(rows(*list), (QStringList{A, B}));
    QCOMPARE(told.take(), QStringList{"+0-1"});

    model.setRulesListSelection(0);
    QCOMPARE(list->selection(), QVariant(0));
    QCOMPARE(list->chosenRow(), 0);
    {
        TestSupport::StreamCapture trace(1); // of editingRule
        model.load_rule();
    }
    // A replacing save changes that row alone.
    model.setData(model.index(model.rowCount() - 1), 0, RuleModel::ConsRoleSel);
    model.setData(model.index(model.rowCount() - 1), 1, RuleModel::TermRoleSel);
    QCOMPARE(save(model), 1);
    const QString saved = QString::fromUtf8(resources.readStore().split('\n').first());
    QCOMPARE(told.take(), QStringList{"~0-0"});
    QCOMPARE(rows(*list), (QStringList{saved, B}));

    // An appending save shows once the store is read again, as rows added.
    QCOMPARE(save(model), 1);
    QCOMPARE(told.take(), QStringList());
    QCOMPARE(model.rulesList(), (QStringList{saved, B}));
    model.read_rules();
    QCOMPARE(told.take(), QStringList{"+2-2"});
    QCOMPARE(model.rulesList(), rows(*list));

    model.setRulesListSelection(1);
    model.delete_rule();
    QCOMPARE(told.take(), QStringList{"-1-1"});
    QCOMPARE(model.rulesList(), rows(*list));
    QCOMPARE(list->chosenRow(), 1);
}

QTEST_GUILESS_MAIN(TestStoredRules)
#include "tst_storedrules.moc"
