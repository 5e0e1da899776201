// Port enumeration against a real JACK server (dummy driver, started by the
// test fixture) and with no MIDI system at all.

#include "control/api.h"
#include "midi/jackmidi.h"
#include "midi/midibackend.h"

#include <QFileInfo>
#include <QTest>

#include <RtMidi.h>

class TestMidiPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsVirtualPortsByName();
    void noMidiSystemGivesEmptyLists();
};

// Catches ports listed under the wrong direction, a JACK server that is never
// tried because ALSA failed first, and names the engine could not reopen.
void TestMidiPorts::listsVirtualPortsByName()
{
    // JACK ports of the test's own (RtMidi's virtual ports remove their port
    // while the client is active, which now and then crashes libjack).
    Midi::JackMidiOutput source("tst-source", "notes");
    Midi::JackMidiInput sink("tst-sink", "drums", [](const unsigned char *, std::size_t, void *) {}, nullptr);

    Api api;
    api.build();
    QCOMPARE(Midi::chosenApi(), RtMidi::UNIX_JACK);
    const QVariantList outputs = api.midiOut();
    const QVariantList inputs = api.midiIn();
    const QString sinkName = QString::fromStdString(sink.name());
    const QString sourceName = QString::fromStdString(source.name());
    QVERIFY2(outputs.contains(sinkName), qPrintable(QVariant(outputs).toStringList().join(", ")));
    QVERIFY2(inputs.contains(sourceName), qPrintable(QVariant(inputs).toStringList().join(", ")));
    QCOMPARE(api.instrument(), outputs);

    // The engine opens the same port by the same name through the chosen API.
    auto out = Midi::makeOutput("tst-reopen");
    QVERIFY(Midi::findPort(*out, sink.name()) >= 0);
}

// Catches an exception escaping build() when neither ALSA nor JACK is there.
void TestMidiPorts::noMidiSystemGivesEmptyLists()
{
    if (QFileInfo::exists(QStringLiteral("/dev/snd/seq")))
        QSKIP("this machine has an ALSA sequencer");
    const QByteArray server = qgetenv("JACK_DEFAULT_SERVER");
    qputenv("JACK_DEFAULT_SERVER", "velloran-no-such-server");
    Api api;
    api.build();
    qputenv("JACK_DEFAULT_SERVER", server);
    QCOMPARE(api.midiOut(), QVariantList{});
    QCOMPARE(api.midiIn(), QVariantList{});
    QCOMPARE(api.instrument(), QVariantList{});
    QCOMPARE(api.style().size(), 4);
}

QTEST_GUILESS_MAIN(TestMidiPorts)
#include "tst_midiports.moc"
