// The window and the server together: the built application, with the
// location "remote" and the server's address typed in, presses play and
// then stop against the built velloran-server, whose drums go to a
// recording port of the test's own on the JACK fixture's dummy server.

#include "servertest.h"
#include "songbytes.h"
#include "testsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>

#include <memory>

using ServerTest::Received;
using ServerTest::Recorder;
using ServerTest::ServerProcess;

namespace {

// How long the view lets the drums play before it presses stop: four and a
// half bars at the live tempo (120 beats a minute) and at the song's.
constexpr int PlayMs = 9000;
// One bar at 120 beats a minute.
constexpr qint64 BarMs = 2000;
// A kick scheduled in the first bar still arrives within this much of the
// bar's end on a loaded machine (on the server's frame clock, on which the
// engine plays: a recording thread kept waiting does not move it).
constexpr qint64 LateMs = 250;

// The view: after its first frame it makes the choices, presses play, and
// presses stop PlayMs later; it says on the error stream when each call was
// made and when it returned (QML's Date.now(): milliseconds since the epoch,
// the clock the recording port's times are also read in), then quits.
QByteArray view(int playType, int style, bool customRules, int port, const QString &song)
{
    return QStringLiteral(
               "import QtQuick 2.15\n"
               "import QtQuick.Window 2.15\n"
               "Window {\n"
               "  Timer { running: true; interval: 1; onTriggered: {\n"
               "    api.useCustomRules = %1\n"
               "    api.setPlayTypeSelection(%2)\n"
               "    api.setLocationSelection(1)\n"
               "    api.setStyleSelection(%3)\n"
               "    api.setPlayInstrumentSelection(1)\n"
               "    api.ipText = '127.0.0.1:%4'\n"
               "    api.set_MidiFile('file://%5')\n"
               "    var asked = Date.now()\n"
               "    api.play()\n"
               "    console.warn('velloran-test: play asked at ' + asked + ' answered at ' + Date.now())\n"
               "    stop.start()\n"
               "  } }\n"
               "  Timer { id: stop; interval: %6; onTriggered: {\n"
               "    var asked = Date.now()\n"
               "    api.stop()\n"
               "    console.warn('velloran-test: stop asked at ' + asked + ' answered at ' + Date.now())\n"
               "    Qt.exit(0)\n"
               "  } }\n"
               "}\n")
        .arg(customRules ? "true" : "false")
        .arg(playType)
        .arg(style)
        .arg(port)
        .arg(song)
        .arg(PlayMs)
        .toUtf8();
}

bool isKick(const Received &message)
{
    return message.isDrumNoteOn() && (message.bytes[1] == 35 || message.bytes[1] == 36);
}

} // namespace

class TestServerWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void playAndStop_data();
    void playAndStop();

private:
    TestSupport::AppCopy m_app{QStringLiteral(VELLORAN_EXECUTABLE)};
    QString m_song;
    std::unique_ptr<Recorder> m_drums;
    std::unique_ptr<ServerTest::Player> m_player;
    ServerProcess m_server;
};

void TestServerWindow::initTestCase()
{
    QVERIFY(m_app.isValid());
    // The application reads its view and store from the resources folder
    // beside it.
    QVERIFY(m_app.writeResource(QStringLiteral("custom_rules.txt"), "Mode['Play'] ,Mute_Kick['True']\n"));
    m_song = m_app.folder() + QStringLiteral("/song.mid");
    QVERIFY(TestSupport::writeFile(m_song, QByteArray::fromStdString(ServerTest::songBytes(16))));

    m_drums = std::make_unique<Recorder>("tst-serverwin-drums", "in");
    m_player = std::make_unique<ServerTest::Player>("tst-serverwin-player", "notes");
    QString why;
    QVERIFY2(m_server.start({"--out", "tst-serverwin-drums:in", "--in", "tst-serverwin-player:notes"}, &why),
             qPrintable(why));
    // The musician plays all along; a playback does not listen.
    m_player->start();
}

void TestServerWindow::cleanupTestCase()
{
    m_player->stop();
    const int status = m_server.endWith(SIGTERM);
    QVERIFY2(status == 0, m_server.errors().constData());
    QVERIFY2(!m_server.errors().contains("velloran-server: engine:"), m_server.errors().constData());
}

// Catches a window and a server that do not understand each other (no
// drums, or drums not in the chosen style), custom rules that do not reach
// the engine, and a stop whose answer comes while the drums still play: no
// note-on arrives after the window has the answer to /stop (the server
// answers once the engine's run() has returned and its ports are closed,
// which waits until what was sent is delivered) and none is left sounding.
//
// The custom rule "Mode['Play'] ,Mute_Kick['True']" mutes the kick from
// the first bar line after the musician plays (a decision takes effect at
// the next bar line), so no kick comes from the second bar of drums on; a
// run without it shows that kicks do come then. The second bar is told by
// the frames the notes arrive on: it begins at most one bar (two seconds)
// after the first drum note.
void TestServerWindow::playAndStop_data()
{
    QTest::addColumn<int>("playType"); // 0 live, 1 playback
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("customRules");
    QTest::addColumn<int>("kit");
    QTest::addColumn<int>("kicksLater"); // 1 some, 0 none, -1 not counted
    QTest::addColumn<int>("mustHave");   // a drum note the style plays, or 0

    QTest::newRow("live BrushesSwing") << 0 << 2 << false << 40 << -1 << 0;
    QTest::newRow("playback JazzBossa") << 1 << 1 << false << 0 << -1 << 37;
    QTest::newRow("live NuJazz") << 0 << 0 << false << 0 << 1 << 0;
    QTest::newRow("live NuJazz, kick muted by a custom rule") << 0 << 0 << true << 0 << 0 << 0;
    QTest::newRow("playback NuJazz") << 1 << 0 << false << 0 << 1 << 0;
    QTest::newRow("playback NuJazz, kick muted by a custom rule") << 1 << 0 << true << 0 << 0 << 0;
}

void TestServerWindow::playAndStop()
{
    QFETCH(int, playType);
    QFETCH(int, style);
    QFETCH(bool, customRules);
    QFETCH(int, kit);
    QFETCH(int, kicksLater);
    QFETCH(int, mustHave);

    QVERIFY(m_app.writeResource(QStringLiteral("main.qml"), view(playType, style, customRules, m_server.port(), m_song)));

    m_drums->clear();
    const unsigned long xruns = Midi::jackXruns();
    QProcess app;
    app.setProcessEnvironment(m_app.environment());
    app.start(m_app.executable(), {});
    QVERIFY(app.waitForStarted(10000));
    // A guard against a hang only: the view quits by itself after PlayMs.
    QVERIFY2(app.waitForFinished(120000), "the application did not end");
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(errors));

    static const QRegularExpression said(QStringLiteral("velloran-test: (play|stop) asked at (\\d+) answered at (\\d+)"));
    qint64 playAsked = 0, stopAsked = 0, stopAnswered = 0;
    QRegularExpressionMatchIterator lines = said.globalMatch(errors);
    while (lines.hasNext()) {
        const QRegularExpressionMatch line = lines.next();
        if (line.captured(1) == QLatin1String("play"))
            playAsked = line.captured(2).toLongLong();
        else {
            stopAsked = line.captured(2).toLongLong();
            stopAnswered = line.captured(3).toLongLong();
        }
    }
    QVERIFY2(playAsked > 0 && stopAnswered > 0, qPrintable(errors));
    // Nothing else on the window's error stream: a failed request would be there.
    QString others = errors;
    others.remove(QRegularExpression(QStringLiteral("[^\\n]*velloran-test:[^\\n]*\\n?")));
    QVERIFY2(others.trimmed().isEmpty(), qPrintable(errors));

    const std::vector<Received> drums = m_drums->messages();
    const auto first = std::find_if(drums.begin(), drums.end(), [](const Received &m) { return m.isDrumNoteOn(); });
    QVERIFY2(first != drums.end(), "no drums arrived");
    QCOMPARE(ServerTest::kitProgramFirst(drums), kit);
    const qint64 secondBarFrames = (BarMs + LateMs) * m_player->sampleRate() / 1000;
    const auto framesAfterFirst = [&](const Received &m) { return qint64(std::int32_t(m.frame - first->frame)); };
    int noteOns = 0;
    int kicksFromSecondBar = 0;
    bool hasMustHave = mustHave == 0;
    qint64 lastNoteOn = 0;
    for (const Received &message : drums) {
        if (!message.isDrumNoteOn())
            continue;
        ++noteOns;
        lastNoteOn = message.wallMs;
        QVERIFY2(message.wallMs <= stopAnswered, "a drum note-on arrived after the window had the answer to /stop");
        if (isKick(message) && framesAfterFirst(message) > secondBarFrames)
            ++kicksFromSecondBar;
        if (message.bytes[1] == mustHave)
            hasMustHave = true;
    }
    QVERIFY(ServerTest::silentOrExcused(drums, xruns, "drums"));
    QVERIFY2(noteOns >= 16, qPrintable(QStringLiteral("only %1 drum notes").arg(noteOns)));
    QVERIFY2(hasMustHave, qPrintable(QStringLiteral("no note %1 among the drums").arg(mustHave)));
    if (kicksLater == 0)
        QCOMPARE(kicksFromSecondBar, 0);
    else if (kicksLater == 1)
        QVERIFY2(kicksFromSecondBar > 0, "no kick after the first bar, even without the rule");
    qInfo("%s: first drum note %lld ms after play was pressed; %d drum notes, %d kicks from the second bar on; "
          "stop answered %lld ms after it was pressed, the last drum note-on %lld ms before the answer",
          QTest::currentDataTag(), first->wallMs - playAsked, noteOns, kicksFromSecondBar, stopAnswered - stopAsked,
          stopAnswered - lastNoteOn);
}

QTEST_GUILESS_MAIN(TestServerWindow)
#include "tst_serverwindow.moc"
