// Start-up of the built executable over a resource folder of the test's own.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brokenViewExitsMinusOne();
    void viewQuitStatusIsExitStatus();

private:
    // Copies the executable into a fresh folder whose resources/ holds the
    // given main.qml, so the executable resolves its resources there.
    static QString install(QTemporaryDir &dir, const QByteArray &mainQml);
};

QString TestStartup::install(QTemporaryDir &dir, const QByteArray &mainQml)
{
    const QString exe = dir.filePath(QStringLiteral("velloran"));
    QFile::copy(QStringLiteral(VELLORAN_EXECUTABLE), exe);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    QDir(dir.path()).mkdir(QStringLiteral("resources"));
    QFile view(dir.filePath(QStringLiteral("resources/main.qml")));
    view.open(QIODevice::WriteOnly);
    view.write(mainQml);
    view.close();
    QFile store(dir.filePath(QStringLiteral("resources/custom_rules.txt")));
    store.open(QIODevice::WriteOnly);
    return exe;
}

// Catches a start-up that enters the event loop (and so shows a window) when
// the view created no root object.
void TestStartup::brokenViewExitsMinusOne()
{
    QTemporaryDir dir;
    const QString exe = install(dir, "import QtQuick 2.15\nItem { width: 10 \n");
    QProcess app;
    app.start(exe, {});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 255); // -1 as an exit status
    QVERIFY(app.readAllStandardError().contains("main.qml"));
}

// Catches an exit status other than the event loop's, and a view that cannot
// reach "api" from its first line.
void TestStartup::viewQuitStatusIsExitStatus()
{
    QTemporaryDir dir;
    const QString exe = install(dir,
                                "import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                                "Window { property int styles: api.style.length\n"
                                "  Timer { running: true; interval: 10; onTriggered: Qt.exit(styles + 3) } }\n");
    QProcess app;
    app.start(exe, {});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 7);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
