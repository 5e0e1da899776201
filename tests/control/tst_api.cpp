// The control surface's properties, setters and selection slots.

#include "control/api.h"

#include "app/errors.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

class TestApi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesAfterBuild();
    void unsetIsNotMinusOne();
    void selectionSignals_data();
    void selectionSignals();
    void propertyWriteTakesWholeNumbersOnly_data();
    void propertyWriteTakesWholeNumbersOnly();
    void listSetterStoresCopy();
    void setMidiFile_data();
    void setMidiFile();
    void startProblemFollowsEveryInput();
};

// Catches a wrong list, a wrong order or a selection that build touches.
void TestApi::valuesAfterBuild()
{
    Api api;
    QCOMPARE(api.style(), QVariantList{});
    QVERIFY(!api.ipText().isValid());
    api.build();
    QCOMPARE(api.style(), (QVariantList{"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"}));
    QCOMPARE(api.playType(), (QVariantList{"live", "playback"}));
    QCOMPARE(api.location(), (QVariantList{"local", "remote"}));
    QCOMPARE(api.playInstrument(), (QVariantList{"yes", "no"}));
    QCOMPARE(api.instrument(), api.midiOut());
    QCOMPARE(api.ipText().toString(), QString::fromLatin1(Api::DefaultRemoteAddress));
    QVERIFY(!api.useCustomRules());
    for (const char *selection : {"styleSelection", "locationSelection", "midiOutSelection", "midiInSelection",
                                  "playTypeSelection", "instrumentSelection", "playInstrumentSelection"})
        QVERIFY2(!api.property(selection).isValid(), selection);
}

// Catches an unset selection that reads as -1 (the view must see undefined).
void TestApi::unsetIsNotMinusOne()
{
    Api api;
    QVERIFY(!api.locationSelection().isValid());
    QSignalSpy spy(&api, &Api::locationSelectionChanged);
    api.setLocationSelection(-1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(api.locationSelection(), QVariant(-1));
}

void TestApi::selectionSignals_data()
{
    QTest::addColumn<QString>("property");
    for (const char *name : {"styleSelection", "locationSelection", "midiOutSelection", "midiInSelection",
                             "playTypeSelection", "instrumentSelection", "playInstrumentSelection"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Catches a setter that emits for an equal value, or a slot that differs from
// the property write.
void TestApi::selectionSignals()
{
    QFETCH(QString, property);
    Api api;
    const QByteArray name = property.toLatin1();
    const QByteArray signal = QByteArray("2") + name + "Changed()";
    QSignalSpy spy(&api, signal.constData());
    QVERIFY(spy.isValid());

    QVERIFY(api.setProperty(name, 1));
    QVERIFY(api.setProperty(name, 1));
    QCOMPARE(spy.count(), 1);

    QByteArray slot = "set" + name;
    slot[3] = QChar::toUpper(slot[3]);
    QVERIFY(QMetaObject::invokeMethod(&api, slot.constData(), Q_ARG(int, 2)));
    QVERIFY(QMetaObject::invokeMethod(&api, slot.constData(), Q_ARG(int, 2)));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(api.property(name), QVariant(2));
}

void TestApi::propertyWriteTakesWholeNumbersOnly_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("int") << QVariant(3) << QVariant(3);
    QTest::newRow("whole double, as QML hands numbers over") << QVariant(2.0) << QVariant(2);
    QTest::newRow("-1") << QVariant(-1.0) << QVariant(-1);
    QTest::newRow("fraction") << QVariant(1.7) << QVariant();
    QTest::newRow("negative fraction") << QVariant(-0.6) << QVariant();
    QTest::newRow("text") << QVariant(QStringLiteral("2")) << QVariant();
    QTest::newRow("truth value") << QVariant(true) << QVariant();
    QTest::newRow("beyond int") << QVariant(1e20) << QVariant();
    QTest::newRow("not a number") << QVariant(qQNaN()) << QVariant();
}

// Catches a property write that rounds, parses text or overflows where the
// slot would have stored something else.
void TestApi::propertyWriteTakesWholeNumbersOnly()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    Api api;
    QSignalSpy failed(OperationLog::instance(), &OperationLog::failed);
    TestSupport::StreamCapture errors(2);
    QVERIFY(api.setProperty("styleSelection", value));
    QCOMPARE(api.styleSelection(), stored);
    QCOMPARE(failed.count(), stored.isValid() ? 0 : 1);
}

// Catches a list property that shares the caller's list or emits for an equal
// one.
void TestApi::listSetterStoresCopy()
{
    Api api;
    QSignalSpy spy(&api, &Api::styleChanged);
    QVariantList styles{"A", "B"};
    api.setStyle(styles);
    styles.append("C");
    QCOMPARE(api.style(), (QVariantList{"A", "B"}));
    api.setStyle({"A", "B"});
    QCOMPARE(spy.count(), 1);

    QSignalSpy ipSpy(&api, &Api::ipTextChanged);
    api.setIpText(QStringLiteral("127.0.0.1:8080"));
    api.setIpText(QStringLiteral("127.0.0.1:8080"));
    QCOMPARE(ipSpy.count(), 1);
    QSignalSpy switchSpy(&api, &Api::useCustomRulesChanged);
    api.setUseCustomRules(true);
    api.setUseCustomRules(true);
    QCOMPARE(switchSpy.count(), 1);
}

void TestApi::setMidiFile_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("held");
    QTest::newRow("windows") << QStringList{"file:///C:/Music/song.mid"} << "C:/Music/song.mid";
    QTest::newRow("posix loses its leading slash") << QStringList{"file:///home/me/song.mid"} << "home/me/song.mid";
    QTest::newRow("every occurrence") << QStringList{"file:///a/file:///b.mid"} << "a/b.mid";
    QTest::newRow("case-sensitive") << QStringList{"FILE:///a.mid"} << "FILE:///a.mid";
}

// Catches a removal that ignores case or stops after the first occurrence.
void TestApi::setMidiFile()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, held);
    Api api;
    for (const QString &url : urls)
        api.set_MidiFile(url);
    QCOMPARE(api.midiFilePath().value_or(QString()), held);
}

// Catches an input whose change leaves the start problem stale (the window
// would offer Play, or withhold it, on old choices), and a notice sent when
// the text stays the same.
void TestApi::startProblemFollowsEveryInput()
{
    Api api;
    api.setLocation({"local", "remote"});
    api.setPlayType({"live", "playback"});
    api.setPlayInstrument({"yes", "no"});
    api.setStyle({"NuJazz", "JazzBossa"});
    api.setIpText(QStringLiteral("127.0.0.1"));
    QSignalSpy spy(&api, &Api::startProblemChanged);
    const auto expect = [&](const char *problem, int notices) {
        const bool same = api.startProblem() == QLatin1String(problem) && spy.count() == notices;
        if (!same)
            qWarning("\"%s\" after %d notices", qPrintable(api.startProblem()), int(spy.count()));
        return same;
    };
    QVERIFY(expect("Choose where the engine runs", 0));

    api.setStyleSelection(1); // a choice this start does not need yet
    QVERIFY(expect("Choose where the engine runs", 0));
    api.setLocationSelection(0);
    QVERIFY(expect("Choose a play type", 1));
    QVERIFY(api.setProperty("playTypeSelection", 1.0)); // as QML writes it
    QVERIFY(expect("Choose a MIDI file", 2));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString song = dir.filePath(QStringLiteral("song.mid"));
    const auto url = [](const QString &path) { return QUrl::fromLocalFile(path).toString(); };
    api.set_MidiFile(url(dir.filePath(QStringLiteral("song.MID"))));
    QVERIFY(expect("The MIDI file's name must end in .mid", 3));
    api.set_MidiFile(url(song));
    QVERIFY(expect("The MIDI file cannot be found", 4));
    QVERIFY(TestSupport::writeFile(song, QByteArrayLiteral("MThd")));
    api.set_MidiFile(url(dir.filePath(QStringLiteral("other.mid"))));
    api.set_MidiFile(url(song));
    QVERIFY(expect("No MIDI output port found", 5));
    api.setMidiOut({QStringLiteral("Drums")});
    QVERIFY(expect("Choose an output port", 6));
    api.setMidiOutSelection(0);
    QVERIFY(expect("Choose whether to play an instrument", 7));
    api.setPlayInstrumentSelection(1);
    QVERIFY(expect("", 8));

    // A file gone while nothing changed shows at the next choice.
    QVERIFY(QFile::remove(song));
    api.setStyleSelection(0);
    QVERIFY(expect("The MIDI file cannot be found", 9));
    QVERIFY(TestSupport::writeFile(song, QByteArrayLiteral("MThd")));
    api.setStyleSelection(1);
    QVERIFY(expect("", 10));

    api.setLocationSelection(1);
    QVERIFY(expect("", 10)); // remote: address, option and style are there
    api.setIpText(QStringLiteral(" "));
    QVERIFY(expect("Enter the server's address", 11));
    api.setIpText(QStringLiteral("127.0.0.1:8765"));
    QVERIFY(expect("", 12));
    api.setStyle({});
    QVERIFY(expect("Choose a style", 13));
}

QTEST_GUILESS_MAIN(TestApi)
#include "tst_api.moc"
