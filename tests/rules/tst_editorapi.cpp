// The control surface's entry points to the rule editor: add_rule, the rule
// model it holds, and the row commands.

#include "modelfixture.h"
#include "testsupport.h"

#include "control/api.h"

#include <QPointer>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExpression>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace ModelFixture;
using TestSupport::StreamCapture;

class TestEditorApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowCommandsWithoutModel_data();
    void rowCommandsWithoutModel();
    void rowCommands_data();
    void rowCommands();
    void addRuleTwice();
    void modelFromTheView();
};

namespace {
const char *const kRowCommands[] = {"add_condition", "add_open_parentheses", "add_open_parentheses_before",
                                    "add_close_parentheses", "add_not", "add_not_before"};
}

void TestEditorApi::rowCommandsWithoutModel_data()
{
    QTest::addColumn<QByteArray>("command");
    for (const char *command : kRowCommands)
        QTest::newRow(command) << QByteArray(command);
}

// Catches a row command that crashes, succeeds quietly or makes a model when
// the editor has not been opened.
void TestEditorApi::rowCommandsWithoutModel()
{
    QFETCH(QByteArray, command);
    Api api;
    QSignalSpy changed(&api, &Api::ruleModelChanged);
    StreamCapture err(2);
    QVERIFY(QMetaObject::invokeMethod(&api, command.constData()));
    QVERIFY(err.take().startsWith("velloran: " + command + ": "));
    QCOMPARE(api.ruleModel(), nullptr);
    QCOMPARE(changed.count(), 0);
}

void TestEditorApi::rowCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QStringList>("expectedKinds");
    QTest::addColumn<QString>("inserted");

    QTest::newRow("add_condition") << QByteArray("add_condition")
                                   << QStringList{"start_condition", "condition", "consequent"} << "+1-1";
    QTest::newRow("add_open_parentheses") << QByteArray("add_open_parentheses")
                                          << QStringList{"start_condition", "open_parentheses", "consequent"}
                                          << "+1-1";
    QTest::newRow("add_open_parentheses_before") << QByteArray("add_open_parentheses_before")
                                                 << QStringList{"open_parentheses", "start_condition", "consequent"}
                                                 << "+0-0";
    QTest::newRow("add_close_parentheses") << QByteArray("add_close_parentheses")
                                           << QStringList{"start_condition", "close_parentheses", "consequent"}
                                           << "+1-1";
    QTest::newRow("add_not") << QByteArray("add_not") << QStringList{"start_condition", "not", "consequent"}
                             << "+1-1";
    QTest::newRow("add_not_before") << QByteArray("add_not_before")
                                    << QStringList{"not", "start_condition", "consequent"} << "+0-0";
}

// Catches a command forwarded to the wrong kind or the wrong end.
void TestEditorApi::rowCommands()
{
    QFETCH(QByteArray, command);
    QFETCH(QStringList, expectedKinds);
    QFETCH(QString, inserted);

    Api api;
    api.add_rule();
    RuleModel *model = api.ruleModel();
    QVERIFY(model);
    auto tester = watch(model);
    Notifications notifications(model);
    QVERIFY(QMetaObject::invokeMethod(&api, command.constData()));
    QCOMPARE(kinds(*model), expectedKinds);
    QCOMPARE(notifications.take(), QStringList{inserted});
}

// Catches a second add_rule that keeps the old model or its rows, resets it
// after the new one is assigned (or not at all), writes the wrong trace, or
// leaves the old model alive for good.
void TestEditorApi::addRuleTwice()
{
    Api api;
    QSignalSpy changed(&api, &Api::ruleModelChanged);
    StreamCapture first(1);
    api.add_rule();
    QCOMPARE(first.take(), QByteArray());
    QCOMPARE(changed.count(), 1);
    QPointer<RuleModel> old = api.ruleModel();
    QVERIFY(old);
    QVERIFY(!old->parent());
    QCOMPARE(QQmlEngine::objectOwnership(old), QQmlEngine::CppOwnership);

    auto tester = watch(old);
    api.add_condition();
    api.add_not_before();
    old->setRulesList({"x"});
    {
        StreamCapture quiet(1);
        old->setEditingRule(0);
    }
    QCOMPARE(old->rowCount(), 4);

    // When the new model is announced the old one has been reset already.
    QStringList seen;
    connect(&api, &Api::ruleModelChanged, this, [&] {
        seen.append(QStringLiteral("old rows %1, editing %2")
                        .arg(old->rowCount())
                        .arg(old->editingRule().isValid() ? "set" : "unset"));
    });
    StreamCapture second(1);
    api.add_rule();
    QCOMPARE(second.take(), QByteArray("None\n"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(seen, QStringList{"old rows 2, editing unset"});

    RuleModel *fresh = api.ruleModel();
    QVERIFY(fresh);
    QVERIFY(fresh != old.data());
    QCOMPARE(kinds(*fresh), (QStringList{"start_condition", "consequent"}));
    QCOMPARE(fresh->rulesList(), QStringList());
    QVERIFY(!fresh->editingRule().isValid());

    // The old model goes once the event loop has run.
    QVERIFY(old);
    QTRY_VERIFY(old.isNull());
    QCOMPARE(api.ruleModel(), fresh);
}

// Catches a rule model the view cannot reach through api, or whose roles
// and operations it cannot call.
void TestEditorApi::modelFromTheView()
{
    Api api;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("api"), &api);
    QQmlExpression expression(engine.rootContext(), nullptr,
                              QStringLiteral("api.add_rule(); api.add_condition(); var m = api.ruleModel;"
                                             "[m.rowCount(), m.data(m.index(1, 0), 1265), m.editingRule === undefined,"
                                             " m.rulesListSelection === undefined, m.consequent, m.rulesList.length]"
                                             ".join(',')"));
    const QVariant result = expression.evaluate();
    QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));
    QCOMPARE(result.toString(), QStringLiteral("3,condition,true,true,0,0"));
}

QTEST_MAIN(TestEditorApi)
#include "tst_editorapi.moc"
