// Reading a MIDI file with drumstick's file module (QSmf). The only Qt code of
// the engine.

#include "engine/song.h"

#include <QObject>

// drumstick's header says "signals", a keyword these builds switch off.
#define signals Q_SIGNALS
#include <drumstick/qsmf.h>
#undef signals

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

namespace Fuzzy {
namespace {

// MIDI files are small; anything beyond this is not one and is not read whole.
constexpr qint64 LargestFile = 64 * 1024 * 1024;

std::runtime_error unreadable(const std::string &path, const std::string &why)
{
    return std::runtime_error("cannot read the MIDI file \"" + path + "\": " + why);
}

std::uint32_t be32(const QByteArray &bytes, int at)
{
    const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint16_t be16(const QByteArray &bytes, int at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8
                                      | static_cast<unsigned char>(bytes[at + 1]));
}

QByteArray beBytes(std::uint32_t value, int count)
{
    QByteArray out;
    for (int i = count - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

struct Framing {
    std::uint16_t division = 96;
    std::vector<QByteArray> tracks; // the bodies of the "MTrk" chunks
};

// Splits the file into its chunks. QSmf keeps asking for bytes when a chunk
// claims more than the file holds and then never finishes, so the chunk
// lengths are checked here, and each track is later read on its own with a
// length that matches its bytes exactly.
Framing frame(const QByteArray &bytes, const std::string &path)
{
    if (bytes.size() < 14 || !bytes.startsWith("MThd"))
        throw unreadable(path, "it is not a MIDI file");
    const std::uint32_t headerLength = be32(bytes, 4);
    if (headerLength < 6 || headerLength > static_cast<std::uint32_t>(bytes.size() - 8))
        throw unreadable(path, "its header is cut short");
    Framing framing;
    framing.division = be16(bytes, 12);
    if (framing.division == 0)
        throw unreadable(path, "its header gives no time division");

    qint64 at = 8 + static_cast<qint64>(headerLength);
    const qint64 size = bytes.size();
    int chunk = 0;
    while (at < size) {
        ++chunk;
        if (size - at < 8) {
            // A few bytes of padding after the last track are common.
            if (!framing.tracks.empty())
                break;
            throw unreadable(path, "it ends inside a chunk header");
        }
        const QByteArray type = bytes.mid(static_cast<int>(at), 4);
        const std::uint32_t length = be32(bytes, static_cast<int>(at + 4));
        const qint64 body = at + 8;
        if (length > size - body)
            throw unreadable(path, "chunk " + std::to_string(chunk) + " is cut short (it declares "
                                       + std::to_string(length) + " bytes, " + std::to_string(size - body)
                                       + " remain)");
        if (type == "MTrk")
            framing.tracks.push_back(bytes.mid(static_cast<int>(body), static_cast<int>(length)));
        at = body + length;
    }
    if (framing.tracks.empty())
        throw unreadable(path, "it holds no track");
    return framing;
}

// One track through QSmf, as a one-track file of its own.
void readTrack(const QByteArray &track, std::uint16_t division, Song &song, std::string &error)
{
    QByteArray file = QByteArray("MThd") + beBytes(6, 4) + beBytes(0, 2) + beBytes(1, 2) + beBytes(division, 2);
    file += QByteArray("MTrk") + beBytes(static_cast<std::uint32_t>(track.size()), 4) + track;
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);

    using drumstick::File::QSmf;
    QSmf smf;
    const auto now = [&smf] { return static_cast<std::uint64_t>(std::max(0L, smf.getCurrentTime())); };
    const auto add = [&](int status, int channel, int a, int b, bool twoBytes) {
        Song::Event event;
        event.tick = now();
        event.bytes = {static_cast<unsigned char>(status | (channel & 0x0f)), static_cast<unsigned char>(a & 0x7f)};
        if (twoBytes)
            event.bytes.push_back(static_cast<unsigned char>(b & 0x7f));
        song.events.push_back(std::move(event));
        song.endTick = std::max(song.endTick, now());
    };
    QObject::connect(&smf, &QSmf::signalSMFNoteOn, [&](int c, int p, int v) { add(0x90, c, p, v, true); });
    QObject::connect(&smf, &QSmf::signalSMFNoteOff, [&](int c, int p, int v) { add(0x80, c, p, v, true); });
    QObject::connect(&smf, &QSmf::signalSMFKeyPress, [&](int c, int p, int v) { add(0xa0, c, p, v, true); });
    QObject::connect(&smf, &QSmf::signalSMFCtlChange, [&](int c, int n, int v) { add(0xb0, c, n, v, true); });
    QObject::connect(&smf, &QSmf::signalSMFProgram, [&](int c, int p) { add(0xc0, c, p, 0, false); });
    QObject::connect(&smf, &QSmf::signalSMFChanPress, [&](int c, int p) { add(0xd0, c, p, 0, false); });
    // QSmf hands the bend centred on 0.
    QObject::connect(&smf, &QSmf::signalSMFPitchBend, [&](int c, int v) {
        const int raw = std::clamp(v + 8192, 0, 16383);
        add(0xe0, c, raw & 0x7f, raw >> 7, true);
    });
    QObject::connect(&smf, &QSmf::signalSMFTempo, [&](int tempo) {
        if (tempo > 0)
            song.tempos.push_back({now(), static_cast<std::uint32_t>(tempo)});
    });
    QObject::connect(&smf, &QSmf::signalSMFTrackEnd, [&] { song.endTick = std::max(song.endTick, now()); });
    QObject::connect(&smf, &QSmf::signalSMFError, [&](const QString &message) {
        if (error.empty())
            error = message.toStdString();
    });
    smf.readFromStream(&stream);
}

Song readOnThisThread(const std::string &path)
{
    const QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    if (!info.exists())
        throw unreadable(path, "nothing is there");
    if (info.isDir())
        throw unreadable(path, "it is a folder");
    if (info.size() > LargestFile)
        throw unreadable(path, "it is too large to be a MIDI file");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(path, file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    file.close();

    const Framing framing = frame(bytes, path);
    Song song;
    song.division = framing.division;
    std::string error;
    for (const QByteArray &track : framing.tracks) {
        readTrack(track, framing.division, song, error);
        if (!error.empty())
            throw unreadable(path, error);
    }
    const auto byTick = [](const auto &a, const auto &b) { return a.tick < b.tick; };
    std::stable_sort(song.events.begin(), song.events.end(), byTick);
    std::stable_sort(song.tempos.begin(), song.tempos.end(), byTick);
    return song;
}

// QSmf is a QObject, and the first QObject a thread makes gives that thread
// Qt's per-thread data, which Qt tears down when the thread ends. Reading on
// a short thread of its own, joined here, keeps all of that off the
// accompaniment thread, which may still be running when the process exits.
Song readSongFile(const std::string &path)
{
    Song song;
    std::exception_ptr failure;
    std::thread reader([&] {
        try {
            song = readOnThisThread(path);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    reader.join();
    if (failure)
        std::rethrow_exception(failure);
    return song;
}

} // namespace

SongReader defaultSongReader()
{
    return &readSongFile;
}

} // namespace Fuzzy
