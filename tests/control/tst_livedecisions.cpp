// What the window's live view shows of a real local accompaniment on the
// JACK server of the test fixture: started through the control surface with
// the real engine, a custom rule that fires shows among the fired rules,
// marked custom, a rule decided on beats stays there between them, and the
// view empties once the engine ends.

#include "control/api.h"
#include "midi/midibackend.h"
#include "jacktest.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QTest>

class TestLiveDecisions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void customRuleShowsAmongTheFired();
    void beatRuleStaysBetweenBeats();

private:
    // A local live start on the fixture's ports, with `rule` as the store.
    struct LiveStart {
        explicit LiveStart(const QString &rule);
        bool showsCustom() const;
        // Stops and checks that the view and the drums end.
        void stop();

        QString rule;
        TestSupport::TempResources resources;
        JackTest::Sink drums{"tst-view-drums", "in"};
        JackTest::Player player{"tst-view-player", "notes"};
        Api api;
    };
};

TestLiveDecisions::LiveStart::LiveStart(const QString &text)
    : rule(text)
{
    if (!resources.writeStore(rule.toUtf8() + '\n'))
        qFatal("the rule store could not be written");
    api.setMidiOut({QString::fromStdString(drums.name())});
    api.setMidiIn({QString::fromStdString(player.name())});
    api.setPlayType({"live", "playback"});
    api.setLocation({"local", "remote"});
    api.setPlayInstrument({"yes", "no"});
    api.setStyle({"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"});
    api.setUseCustomRules(true);
    api.setLocationSelection(0);
    api.setPlayTypeSelection(0);
    api.setMidiInSelection(0);
    api.setMidiOutSelection(0);
    api.setPlayInstrumentSelection(1);
}

bool TestLiveDecisions::LiveStart::showsCustom() const
{
    for (const QVariant &fired : api.live()->firedRules()) {
        const QVariantMap map = fired.toMap();
        if (map.value("text").toString() == rule && map.value("custom").toBool())
            return true;
    }
    return false;
}

void TestLiveDecisions::LiveStart::stop()
{
    api.stop();
    QVERIFY(Accompaniment::waitForEnd(std::chrono::seconds(30)));
    QTRY_VERIFY(!api.live()->running());
    QVERIFY(api.live()->firedRules().isEmpty());
    QTest::qWait(100);
    const JackTest::Sounding sounding = drums.sounding();
    QVERIFY2(sounding.empty(), JackTest::describe(sounding).c_str());
}

void TestLiveDecisions::initTestCase()
{
    Midi::enumeratePorts();
    QCOMPARE(Midi::chosenApi(), RtMidi::UNIX_JACK);
}

// Catches a live view that never hears from the real engine, loses the
// custom rule on the way (or its mark), or keeps showing after the stop.
void TestLiveDecisions::customRuleShowsAmongTheFired()
{
    LiveStart start(QStringLiteral("Avg_Velocity['Anything'] ,Intensity['High']"));
    QCOMPARE(start.api.startProblem(), QString());

    QElapsedTimer sincePlay;
    sincePlay.start();
    start.api.play();
    // The time-out only guards against a hang; how long it took is printed.
    QTRY_VERIFY_WITH_TIMEOUT(start.showsCustom(), 20000);
    qInfo("the custom rule showed among the fired rules %lld ms after play()", sincePlay.elapsed());
    QVERIFY(start.api.live()->running());
    QCOMPARE(start.api.live()->measured().size(), Fuzzy::AntecedentCount);
    start.stop();
}

// A mute rule is decided on beats only. Catches a Live card that shows it
// only at the steps of its beats (a quarter of the time) instead of while it
// decides: sampled as the window reads it, every 50 ms over two bars.
void TestLiveDecisions::beatRuleStaysBetweenBeats()
{
    LiveStart start(QStringLiteral("Intensity['Anything'] ,Mute_Kick['True']"));
    QCOMPARE(start.api.startProblem(), QString());
    start.api.play();
    QTRY_VERIFY_WITH_TIMEOUT(start.showsCustom(), 20000);

    const LiveView *live = start.api.live();
    int barLines = 0;
    int samples = 0;
    int bar = live->bar();
    QElapsedTimer guard; // against a hang only
    guard.start();
    while (barLines < 3 && guard.elapsed() < 30000) {
        QTest::qWait(50);
        if (live->bar() != bar) {
            bar = live->bar();
            ++barLines;
        }
        // From the first bar line seen to the third: two whole bars.
        if (barLines == 0 || barLines == 3)
            continue;
        ++samples;
        QVERIFY2(start.showsCustom(), qPrintable(QStringLiteral("sample %1, bar %2 beat %3 shows %4 rules")
                                                     .arg(samples).arg(live->bar()).arg(live->beat())
                                                     .arg(live->firedRules().size())));
    }
    QCOMPARE(barLines, 3);
    qInfo("%d samples over two bars held the mute rule", samples);
    QVERIFY(samples > 0);
    start.stop();
}

QTEST_GUILESS_MAIN(TestLiveDecisions)
#include "tst_livedecisions.moc"
