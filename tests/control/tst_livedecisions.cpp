// What the window's live view shows of a real local accompaniment on the
// JACK server of the test fixture: started through the control surface with
// the real engine, a custom rule that fires at every step shows among the
// fired rules, marked custom, and the view empties once the engine ends.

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
};

void TestLiveDecisions::initTestCase()
{
    Midi::enumeratePorts();
    QCOMPARE(Midi::chosenApi(), RtMidi::UNIX_JACK);
}

// Catches a live view that never hears from the real engine, loses the
// custom rule on the way (or its mark), or keeps showing after the stop.
void TestLiveDecisions::customRuleShowsAmongTheFired()
{
    const QString rule = QStringLiteral("Avg_Velocity['Anything'] ,Intensity['High']");
    TestSupport::TempResources resources;
    QVERIFY(resources.writeStore(rule.toUtf8() + '\n'));
    JackTest::Sink drums("tst-view-drums", "in");
    JackTest::Player player("tst-view-player", "notes");

    Api api;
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
    QCOMPARE(api.startProblem(), QString());

    const auto firedCustom = [&] {
        for (const QVariant &fired : api.live()->firedRules()) {
            const QVariantMap map = fired.toMap();
            if (map.value("text").toString() == rule && map.value("custom").toBool())
                return true;
        }
        return false;
    };
    QElapsedTimer sincePlay;
    sincePlay.start();
    api.play();
    // The time-out only guards against a hang; how long it took is printed.
    QTRY_VERIFY_WITH_TIMEOUT(firedCustom(), 20000);
    qInfo("the custom rule showed among the fired rules %lld ms after play()", sincePlay.elapsed());
    QVERIFY(api.live()->running());
    QCOMPARE(api.live()->measured().size(), Fuzzy::AntecedentCount);

    api.stop();
    QVERIFY(Accompaniment::waitForEnd(std::chrono::seconds(30)));
    QTRY_VERIFY(!api.live()->running());
    QVERIFY(api.live()->firedRules().isEmpty());
    QTest::qWait(100);
    const JackTest::Sounding sounding = drums.sounding();
    QVERIFY2(sounding.empty(), JackTest::describe(sounding).c_str());
}

QTEST_GUILESS_MAIN(TestLiveDecisions)
#include "tst_livedecisions.moc"
