// Start-up of the built executable over a resource folder of the test's own.

#include "testsupport.h"

#include <QProcess>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brokenViewExitsMinusOne();
    void viewQuitStatusIsExitStatus();

private:
    // The application over a view of the test's own and an empty store.
    static bool install(const TestSupport::AppCopy &app, const QByteArray &mainQml)
    {
        return app.isValid() && app.writeResource(QStringLiteral("main.qml"), mainQml)
            && app.writeResource(QStringLiteral("custom_rules.txt"), {});
    }
};

// Catches a start-up that enters the event loop (and so shows a window) when
// the view created no root object.
void TestStartup::brokenViewExitsMinusOne()
{
    const TestSupport::AppCopy copy(QStringLiteral(VELLORAN_EXECUTABLE));
    QVERIFY(install(copy, "import QtQuick 2.15\nItem { width: 10 \n"));
    QProcess app;
    app.setProcessEnvironment(copy.environment());
    app.start(copy.executable(), {});
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 255); // -1 as an exit status
    QVERIFY(app.readAllStandardError().contains("main.qml"));
}

// Catches an exit status other than the event loop's, and a view that cannot
// reach "api" from its first line.
void TestStartup::viewQuitStatusIsExitStatus()
{
    const TestSupport::AppCopy copy(QStringLiteral(VELLORAN_EXECUTABLE));
    QVERIFY(install(copy, "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                          "Window { property int styles: api.style.length\n"
                          "  Timer { running: true; interval: 10; onTriggered: Qt.exit(styles + 3) } }\n"));
    QProcess app;
    app.setProcessEnvironment(copy.environment());
    app.start(copy.executable(), {});
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 7);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
