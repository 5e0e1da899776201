// The tempo a musician taps, from tap times made here, and the control
// surface's tempo kept within its range.

#include "control/api.h"
#include "control/taptempo.h"

#include <QSignalSpy>
#include <QTest>

class TestTapTempo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tempoOfTheTaps_data();
    void tempoOfTheTaps();
    void tempoHeldInRange();
};

void TestTapTempo::tempoOfTheTaps_data()
{
    QTest::addColumn<QVector<qint64>>("taps"); // ms
    QTest::addColumn<int>("tempo");            // 0: none yet

    QTest::newRow("none") << QVector<qint64>{} << 0;
    QTest::newRow("one") << QVector<qint64>{1000} << 0;
    QTest::newRow("two at 100") << QVector<qint64>{1000, 1600} << 100;
    QTest::newRow("four at 120") << QVector<qint64>{0, 500, 1000, 1500} << 120;
    QTest::newRow("the last four only") << QVector<qint64>{0, 1000, 1500, 2000, 2500} << 120;
    QTest::newRow("uneven, averaged") << QVector<qint64>{0, 590, 1210, 1800} << 100;
    QTest::newRow("a long pause starts anew") << QVector<qint64>{0, 500, 3000, 3600} << 100;
    QTest::newRow("after a pause, one tap") << QVector<qint64>{0, 500, 3000} << 0;
    QTest::newRow("too fast") << QVector<qint64>{0, 100, 200, 300} << 240;
    QTest::newRow("too slow") << QVector<qint64>{0, 1900, 3800} << 40;
    QTest::newRow("a clock that goes back") << QVector<qint64>{1000, 1500, 900, 1500} << 100;
}

// Catches taps counted across a pause, more than four kept, a tempo out of
// range, or one set from a single tap.
void TestTapTempo::tempoOfTheTaps()
{
    QFETCH(QVector<qint64>, taps);
    QFETCH(int, tempo);
    QVector<qint64> kept;
    for (qint64 ms : taps)
        TapTempo::tap(kept, ms);
    QVERIFY(kept.size() <= TapTempo::TapsKept);
    QCOMPARE(TapTempo::tempoOf(kept), tempo);
}

// Catches a tempo outside 40..240 taken, and a change without its signal.
void TestTapTempo::tempoHeldInRange()
{
    Api api;
    QCOMPARE(api.tempo(), 120);
    QVERIFY(api.followTempo());
    QSignalSpy changed(&api, &Api::tempoChanged);
    api.setTempo(300);
    QCOMPARE(api.tempo(), 240);
    api.setTempo(-5);
    QCOMPARE(api.tempo(), 40);
    api.setTempo(40);
    QCOMPARE(changed.count(), 2);
    QVERIFY(api.setProperty("tempo", 96));
    QCOMPARE(api.tempo(), 96);
    QSignalSpy followed(&api, &Api::followTempoChanged);
    QVERIFY(api.setProperty("followTempo", false));
    QCOMPARE(followed.count(), 1);
}

QTEST_GUILESS_MAIN(TestTapTempo)
#include "tst_taptempo.moc"
