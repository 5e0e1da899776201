// The remote control end to end: a real Api sends its requests to an HTTP
// server on 127.0.0.1, whose own parsers read what arrived.

#include "testserver.h"
#include "testsupport.h"

#include "app/errors.h"
#include "control/api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using RemoteTest::ReceivedRequest;
using RemoteTest::TestServer;
using FieldList = QVector<QPair<QByteArray, QByteArray>>;

namespace {

const QByteArray kFormType = "application/x-www-form-urlencoded";

// A store whose rules hold every character a form body must escape, quotes,
// a backslash, control characters and text beyond ASCII.
const QByteArray kHostileStore = "Mode['Play'] &Bar['8th'] ,Pattern['Fill-1']\n"
                                 "a&b=c+d%2Be f;g/h?i#j@k$l!m*n(o)p,Pattern['x y']\n"
                                 "\"q\" \\b\\ \t\x01\x7f ,Intensity['Max']\n"
                                 "\xc3\xa9 \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80 ,\xc3\x9cn\xc3\xaf['x']\n";
// What Python's json.dumps gives for that store's grouped mapping.
const QByteArray kHostileJson =
    R"js({"Pattern": ["Mode['Play'] &Bar['8th'] ,Pattern['Fill-1']", "a&b=c+d%2Be f;g/h?i#j@k$l!m*n(o)p,Pattern['x y']"], )js"
    R"js("Intensity": ["\"q\" \\b\\ \t\u0001\u007f ,Intensity['Max']"], )js"
    R"js("\u00dcn\u00ef": ["\u00e9 \u00fc \u20ac \ud83d\ude00 ,\u00dcn\u00ef['x']"]})js";

// Every byte value, NUL and the high bytes included, and a line that looks
// like a multipart delimiter.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    bytes += "\r\n--velloran-\r\nContent-Disposition: form-data; name=\"mode\"\r\n\r\nplayback\r\n";
    bytes.append('\0');
    return bytes;
}

// The choice lists build() gives, without enumerating MIDI ports, and the
// remote location. `unset` names a selection to leave unset.
void prepare(Api &api, const QString &address, const QString &playType = QStringLiteral("live"),
             const QString &unset = QString())
{
    api.setPlayType({"live", "playback"});
    api.setPlayInstrument({"yes", "no"});
    api.setLocation({"local", "remote"});
    api.setStyle({"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"});
    api.setLocationSelection(1);
    api.setIpText(address);
    api.setPlayTypeSelection(playType == QLatin1String("playback") ? 1 : 0);
    if (unset != QLatin1String("playInstrument"))
        api.setPlayInstrumentSelection(-1);
    if (unset != QLatin1String("style"))
        api.setStyleSelection(-1);
}

// The view hands over a chosen file as a "file:///" URL.
void chooseFile(Api &api, const QString &absolutePath)
{
    api.set_MidiFile(QStringLiteral("file://") + absolutePath);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A port on 127.0.0.1 with a socket bound to it that does not listen: a
// connection to it is refused, and no one else can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("cannot bind a socket on 127.0.0.1");
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A server on the GUI thread that reads each request and then gives the
// answer it was told to, or closes the connection without one.
class RawServer : public QObject {
public:
    explicit RawServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { take(socket); });
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections() const { return m_connections; }
    QByteArray received() const { return m_received; }

private:
    void take(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const int headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        int length = 0;
        for (const QByteArray &line : pending.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toInt();
        }
        if (pending.size() < headerEnd + 4 + length)
            return;
        m_received += pending;
        pending.clear();
        if (m_answer.isEmpty()) {
            socket->abort();
        } else {
            socket->write(m_answer);
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QByteArray m_answer;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QByteArray m_received;
    int m_connections = 0;
};

// Brings the loopback interface of a fresh network namespace up.
bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// The child runs of this binary. Each prints what it saw and exits 0 when
// everything went as it should.

// In a network namespace of its own: a host name that cannot be resolved,
// then a request to a server that can be reached.
int childUnresolvable()
{
    TestSupport::TempResources resources;
    Api api;
    prepare(api, QStringLiteral("velloran-remote.invalid:8080"));
    api.play();
    if (!bringLoopbackUp()) {
        std::printf("cannot bring the loopback interface up\n");
        return 3;
    }
    TestServer server;
    api.setIpText(server.address());
    api.play();
    const int requests = server.requests().size();
    std::printf("requests after the failure: %d\n", requests);
    return requests == 1 ? 0 : 4;
}

// The window is closed while a start waits for a server that never answers.
int childCloseDuringWait()
{
    TestSupport::TempResources resources;
    QWindow window;
    window.resize(200, 100);
    window.show();

    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost);
    QObject::connect(&silent, &QTcpServer::newConnection, [&window] {
        std::printf("request under way\n");
        window.close();
    });

    Api api;
    prepare(api, QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    bool returned = false;
    QTimer::singleShot(0, [&] {
        api.play();
        returned = true;
        std::printf("play returned\n");
    });
    const int code = QGuiApplication::exec();
    std::printf("event loop ended with %d\n", code);
    return returned && code == 0 ? 0 : 5;
}

int runChild(const QByteArray &name)
{
    int code = 2;
    if (name == "unresolvable")
        code = childUnresolvable();
    else if (name == "close-during-wait")
        code = childCloseDuringWait();
    std::fflush(stdout);
    return code;
}

struct ChildResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ChildResult runChildProcess(const QString &program, QStringList arguments)
{
    QProcess child;
    child.start(program, arguments);
    ChildResult result;
    // A bound only so that a hanging child cannot hold the suite for good.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        result.err = "the child did not finish\n";
        return result;
    }
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    result.out = child.readAllStandardOutput();
    result.err = child.readAllStandardError();
    return result;
}

// The lines of `text` that the application wrote as errors.
QList<QByteArray> errorLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("velloran: "))
            lines.append(line);
    }
    return lines;
}

} // namespace

class TestRemote : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startRequest_data();
    void startRequest();
    void uploadedFile_data();
    void uploadedFile();
    void stopRequest_data();
    void stopRequest();
    void failures_data();
    void failures();
    void unresolvableHost();
    void answers_data();
    void answers();
    void slowServer_data();
    void slowServer();
    void waitTakesNoInput();
    void closingWindowEndsWait();
};

void TestRemote::initTestCase()
{
    // The rule store is read in the locale's encoding; the stores here are
    // UTF-8 whatever the machine's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void TestRemote::startRequest_data()
{
    QTest::addColumn<QString>("playType");
    QTest::addColumn<int>("playInstrument");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("customRules");
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<int>("tempo");        // 0: left as it is
    QTest::addColumn<bool>("follow");
    QTest::addColumn<FieldList>("expected");

    const QByteArray live = "live", playback = "playback";
    const QByteArray twoRules = "Mode['Play'] ,Pattern['Outro']\nBar['8th'] ,Intensity['Max']\n";
    const QByteArray twoRulesJson =
        R"js({"Pattern": ["Mode['Play'] ,Pattern['Outro']"], "Intensity": ["Bar['8th'] ,Intensity['Max']"]})js";

    QTest::newRow("live, -1 selections, rules off")
        << "live" << -1 << -1 << false << twoRules << 0 << true
        << FieldList{{"mode", live},
                     {"play_instrument", "no"},
                     {"style", "NuJazz"},
                     {"tempo", "120"},
                     {"follow", "yes"}};
    QTest::newRow("live, chosen, rules off")
        << "live" << 0 << 2 << false << QByteArray() << 0 << true
        << FieldList{{"mode", live},
                     {"play_instrument", "yes"},
                     {"style", "BrushesSwing"},
                     {"tempo", "120"},
                     {"follow", "yes"}};
    QTest::newRow("live, counted from the end")
        << "live" << -2 << -3 << false << QByteArray() << 0 << true
        << FieldList{{"mode", live},
                     {"play_instrument", "yes"},
                     {"style", "JazzBossa"},
                     {"tempo", "120"},
                     {"follow", "yes"}};
    QTest::newRow("live, rules on, empty store")
        << "live" << 1 << 3 << true << QByteArray() << 0 << true
        << FieldList{{"mode", live},
                     {"play_instrument", "no"},
                     {"style", "BossaBrushes"},
                     {"custom_rules", "{}"},
                     {"tempo", "120"},
                     {"follow", "yes"}};
    QTest::newRow("live, rules on")
        << "live" << -1 << -1 << true << twoRules << 0 << true
        << FieldList{{"mode", live},      {"play_instrument", "no"},
                     {"style", "NuJazz"}, {"custom_rules", twoRulesJson},
                     {"tempo", "120"},    {"follow", "yes"}};
    QTest::newRow("live, rules that need escaping")
        << "live" << 0 << 1 << true << kHostileStore << 0 << true
        << FieldList{{"mode", live},         {"play_instrument", "yes"},
                     {"style", "JazzBossa"}, {"custom_rules", kHostileJson},
                     {"tempo", "120"},       {"follow", "yes"}};
    QTest::newRow("playback, -1 selections, rules off")
        << "playback" << -1 << -1 << false << twoRules << 0 << true
        << FieldList{{"mode", playback},
                     {"play_instrument", "no"},
                     {"style", "NuJazz"},
                     {"tempo", "120"},
                     {"follow", "yes"}};
    QTest::newRow("playback, rules on, empty store")
        << "playback" << 0 << 0 << true << QByteArray() << 0 << true
        << FieldList{{"mode", playback},  {"play_instrument", "yes"},
                     {"style", "NuJazz"}, {"custom_rules", "{}"},
                     {"tempo", "120"},    {"follow", "yes"}};
    QTest::newRow("playback, rules that need escaping")
        << "playback" << 1 << 2 << true << kHostileStore << 0 << true
        << FieldList{{"mode", playback},        {"play_instrument", "no"},
                     {"style", "BrushesSwing"}, {"custom_rules", kHostileJson},
                     {"tempo", "120"},          {"follow", "yes"}};
    QTest::newRow("live, tempo 96, not following")
        << "live" << -1 << -1 << true << QByteArray() << 96 << false
        << FieldList{{"mode", live},      {"play_instrument", "no"},
                     {"style", "NuJazz"}, {"custom_rules", "{}"},
                     {"tempo", "96"},     {"follow", "no"}};
    QTest::newRow("playback, tempo 200")
        << "playback" << -1 << -1 << false << QByteArray() << 200 << true
        << FieldList{{"mode", playback},
                     {"play_instrument", "no"},
                     {"style", "NuJazz"},
                     {"tempo", "200"},
                     {"follow", "yes"}};
}

// Catches a missing, extra or misordered field (tempo and follow come after
// the others, the file part last), a wrong -1 default, a value a
// form or multipart parser does not get back exactly (a rule's "&", "=" or
// "+" splitting or changing a field), custom_rules sent while the switch is
// off, and a wrong method, path or content type.
void TestRemote::startRequest()
{
    QFETCH(QString, playType);
    QFETCH(int, playInstrument);
    QFETCH(int, style);
    QFETCH(bool, customRules);
    QFETCH(QByteArray, store);
    QFETCH(int, tempo);
    QFETCH(bool, follow);
    QFETCH(FieldList, expected);

    const bool isPlayback = playType == QLatin1String("playback");
    TestSupport::TempResources resources;
    resources.writeStore(store);
    TestServer server(isPlayback ? TestServer::Parser::Multipart : TestServer::Parser::Form);
    Api api;
    prepare(api, server.address(), playType);
    api.setPlayInstrumentSelection(playInstrument);
    api.setStyleSelection(style);
    api.setUseCustomRules(customRules);
    if (tempo > 0)
        api.setTempo(tempo);
    api.setFollowTempo(follow);
    // Neither the ports nor the instrument port play a part remotely.
    api.setInstrumentSelection(7);
    const QByteArray midi = everyByte();
    chooseFile(api, writeFile(resources.folder() + "/take.mid", midi));

    TestSupport::StreamCapture err(2);
    api.play();
    QCOMPARE(err.take(), QByteArray());

    const QVector<ReceivedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    const ReceivedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/start"));
    QCOMPARE(request.query, QByteArray());
    QCOMPARE(request.host, server.address().toLatin1());

    if (!isPlayback) {
        QCOMPARE(request.contentType, kFormType);
        QCOMPARE(request.fields, expected);
    } else {
        QVERIFY2(request.contentType.startsWith("multipart/form-data; boundary="), request.contentType);
        FieldList fields;
        for (const RemoteTest::ReceivedPart &part : request.parts) {
            if (part.name != "file") {
                QCOMPARE(part.fileName, QByteArray());
                fields.append({part.name, part.content});
            }
        }
        QCOMPARE(fields, expected);
        QCOMPARE(request.parts.size(), expected.size() + 1);
        const RemoteTest::ReceivedPart &file = request.parts.last();
        QCOMPARE(file.name, QByteArray("file"));
        QCOMPARE(file.fileName, QByteArray("take.mid"));
        QCOMPARE(file.content, midi);
    }

    if (customRules) {
        // The mapping a JSON parser reads back is the store's, in store order.
        const QByteArray json = expected[3].second; // custom_rules, before tempo and follow
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json.toStdString());
        QStringList keys;
        for (const auto &item : parsed.items())
            keys.append(QString::fromStdString(item.key()));
        QStringList expectedKeys;
        for (const QByteArray &line : store.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString text = QString::fromUtf8(line);
            const int from = text.indexOf(',') + 1;
            const QString key = text.mid(from, text.indexOf('[', from) - from);
            if (!expectedKeys.contains(key))
                expectedKeys.append(key);
        }
        QCOMPARE(keys, expectedKeys);
    }
}

void TestRemote::uploadedFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reportedName");

    const QByteArray bytes = everyByte();
    QTest::newRow("every byte value") << "take.mid" << bytes << QByteArray("take.mid");
    QTest::newRow("empty file") << "empty.mid" << QByteArray() << QByteArray("empty.mid");
    QTest::newRow("folders left out") << "set.mid/songs/deep.mid" << bytes << QByteArray("deep.mid");
    QTest::newRow("spaces") << "my take 1.mid" << bytes << QByteArray("my take 1.mid");
    QTest::newRow("double quotes") << "say \"hi\".mid" << bytes << QByteArray("say %22hi%22.mid");
    QTest::newRow("CR and LF") << "a\rb\nc.mid" << bytes << QByteArray("a%0Db%0Ac.mid");
    QTest::newRow("a header smuggled in the name")
        << "x\"\r\nContent-Type: text-html\r\n\r\nEVIL\r\n--x.mid" << bytes
        << QByteArray("x%22%0D%0AContent-Type: text-html%0D%0A%0D%0AEVIL%0D%0A--x.mid");
    QTest::newRow("backslash, semicolon, equals") << "a\\b;c=d.mid" << bytes << QByteArray("a\\b;c=d.mid");
    QTest::newRow("non-ASCII") << QString::fromUtf8("Trommel \u00fc \U0001F941.mid") << bytes
                               << QByteArray("Trommel \xc3\xbc \xf0\x9f\xa5\x81.mid");
}

// Catches a file name sent with its folders, a name whose quote, CR or LF
// ends the header or adds one (the server would then see other parts or
// headers), and content that is changed, cut at a NUL or at a line that looks
// like a delimiter.
void TestRemote::uploadedFile()
{
    QFETCH(QString, relativePath);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reportedName);

    TestSupport::TempResources resources;
    const QString path = resources.folder() + QLatin1Char('/') + relativePath;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeFile(path, content);
    TestServer server(TestServer::Parser::Multipart);
    Api api;
    prepare(api, server.address(), QStringLiteral("playback"));
    chooseFile(api, path);

    TestSupport::StreamCapture err(2);
    api.play();
    QCOMPARE(err.take(), QByteArray());

    const QVector<ReceivedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    const QVector<RemoteTest::ReceivedPart> &parts = requests.first().parts;
    // mode, play_instrument, style, tempo, follow, then the file.
    QCOMPARE(parts.size(), 6);
    QCOMPARE(parts.at(2).content, QByteArray("NuJazz"));
    QCOMPARE(parts.at(4).name, QByteArray("follow"));
    const RemoteTest::ReceivedPart &file = parts.last();
    QCOMPARE(file.name, QByteArray("file"));
    // cpp-httplib hands over the name as it stands between the quotes,
    // without undoing the escapes.
    QCOMPARE(file.fileName, reportedName);
    QCOMPARE(file.contentType, QByteArray("audio/midi"));
    QCOMPARE(file.content, content);
}

void TestRemote::stopRequest_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<bool>("flag");

    QTest::newRow("remote, flag false") << 1 << false;
    QTest::newRow("remote, flag true") << 1 << true;
    QTest::newRow("-1 names remote, flag false") << -1 << false;
    QTest::newRow("-1 names remote, flag true") << -1 << true;
}

// Catches a stop that is not a bare GET of "/stop" or that touches the stop
// flag, which a local accompaniment started earlier still reads.
void TestRemote::stopRequest()
{
    QFETCH(int, location);
    QFETCH(bool, flag);

    TestServer server;
    Api api;
    prepare(api, server.address());
    api.setLocationSelection(location);
    api.flags()->at("stop").store(flag);

    TestSupport::StreamCapture err(2);
    api.stop();
    QCOMPARE(err.take(), QByteArray());

    const QVector<ReceivedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().path, QByteArray("/stop"));
    QCOMPARE(requests.first().query, QByteArray());
    QCOMPARE(requests.first().host, server.address().toLatin1());
    QCOMPARE(requests.first().contentType, QByteArray());
    QCOMPARE(requests.first().body, QByteArray());
    QCOMPARE(api.flags()->at("stop").load(), flag);
}

void TestRemote::failures_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("playType");
    QTest::addColumn<QString>("address"); // %1: the server's port, %2: a refusing port
    QTest::addColumn<QString>("file");    // "good", "none", or a name made in the temporary folder
    QTest::addColumn<QString>("unset");   // a selection left unset, or empty
    QTest::addColumn<QString>("message"); // the whole message, or its start when it ends in "…"

    const QString server = QStringLiteral("127.0.0.1:%1");
    const QString good = QStringLiteral("good");
    QTest::newRow("start refused") << "play" << "live" << "127.0.0.1:%2" << good << ""
                                   << "Could not reach 127.0.0.1:%2: Connection refused";
    QTest::newRow("stop refused") << "stop" << "live" << "127.0.0.1:%2" << good << ""
                                  << "Could not reach 127.0.0.1:%2: Connection refused";
    QTest::newRow("playback refused") << "play" << "playback" << "127.0.0.1:%2" << good << ""
                                      << "Could not reach 127.0.0.1:%2: Connection refused";
    QTest::newRow("port not a number") << "play" << "live" << "127.0.0.1:abc" << good << ""
                                       << "\"127.0.0.1:abc\" is not a server address: …";
    QTest::newRow("empty address") << "play" << "live" << "" << good << "" << "\"\" is not a server address: …";
    QTest::newRow("leading space") << "play" << "live" << " " + server << good << ""
                                   << "\" 127.0.0.1:%1\" is not a server address: …";
    QTest::newRow("path typed") << "play" << "live" << server + "/api" << good << ""
                                << "\"127.0.0.1:%1/api\" is not a server address: …";
    QTest::newRow("fragment typed") << "play" << "live" << server + "#" << good << ""
                                    << "\"127.0.0.1:%1#\" is not a server address: …";
    QTest::newRow("query typed") << "stop" << "live" << server + "?x=" << good << ""
                                 << "\"127.0.0.1:%1?x=\" is not a server address: …";
    QTest::newRow("user info typed") << "stop" << "live" << "me@" + server << good << ""
                                     << "\"me@127.0.0.1:%1\" is not a server address: …";
    QTest::newRow("nonexistent file") << "play" << "playback" << server << "missing.mid" << "" << "File";
    QTest::newRow("capital extension") << "play" << "playback" << server << "take.MID" << "" << "File";
    QTest::newRow("no extension") << "play" << "playback" << server << "take" << "" << "File";
    QTest::newRow("no file chosen") << "play" << "playback" << server << "none" << ""
                                    << "no MIDI file has been chosen";
    QTest::newRow("a folder named .mid") << "play" << "playback" << server << "folder.mid/" << ""
                                         << "cannot read the MIDI file …";
    QTest::newRow("unset instrument option") << "play" << "live" << server << good << "playInstrument"
                                             << "the instrument option has not been chosen";
    QTest::newRow("unset style") << "play" << "playback" << server << good << "style"
                                 << "no style has been chosen";
}

// Catches a failure that is not reported, is reported more than once or
// vaguely, sends something anyway (to the wrong path, say), or leaves the
// application unable to send the next request.
void TestRemote::failures()
{
    QFETCH(QString, operation);
    QFETCH(QString, playType);
    QFETCH(QString, address);
    QFETCH(QString, file);
    QFETCH(QString, unset);
    QFETCH(QString, message);

    TestSupport::TempResources resources;
    const bool isPlayback = playType == QLatin1String("playback");
    TestServer server(isPlayback ? TestServer::Parser::Multipart : TestServer::Parser::Form);
    const RefusingPort refusing;
    const auto fill = [&](const QString &text) {
        return QString(text)
            .replace(QLatin1String("%1"), QString::number(server.port()))
            .replace(QLatin1String("%2"), QString::number(refusing.port()));
    };

    const QString goodFile = writeFile(resources.folder() + "/good.mid", everyByte());
    Api subject;
    prepare(subject, fill(address), playType, unset);
    if (file == QLatin1String("good")) {
        chooseFile(subject, goodFile);
    } else if (file != QLatin1String("none")) {
        const QString path = resources.folder() + QLatin1Char('/') + file;
        if (file.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else if (file != QLatin1String("missing.mid"))
            writeFile(path, everyByte());
        chooseFile(subject, file.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
    }
    const auto invoke = [&] {
        if (operation == QLatin1String("play"))
            subject.play();
        else
            subject.stop();
    };

    QSignalSpy failed(OperationLog::instance(), &OperationLog::failed);
    TestSupport::StreamCapture err(2);
    invoke();
    const QByteArray written = err.take();

    const QString expectedStart = QStringLiteral("velloran: %1: ").arg(operation);
    const QString line = QString::fromUtf8(written);
    QVERIFY2(line.endsWith(QLatin1Char('\n')) && line.count(QLatin1Char('\n')) == 1, qPrintable(line));
    if (message.endsWith(QChar(0x2026)))
        QVERIFY2(line.startsWith(expectedStart + fill(message.chopped(1))), qPrintable(line));
    else
        QCOMPARE(line, expectedStart + fill(message) + QLatin1Char('\n'));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), operation);
    QCOMPARE(server.requests().size(), 0);

    // The application goes on: with the choices put right the next request
    // is sent.
    subject.setIpText(server.address());
    subject.setPlayInstrumentSelection(-1);
    subject.setStyleSelection(-1);
    chooseFile(subject, goodFile);
    TestSupport::StreamCapture after(2);
    invoke();
    QCOMPARE(after.take(), QByteArray());
    const QVector<ReceivedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, operation == QLatin1String("play") ? QByteArray("/start") : QByteArray("/stop"));
}

// Catches a lookup failure that is not reported as one clear error, or that
// leaves the application unable to send the next request. The name is looked
// up only inside a network namespace of the child's own, so it never reaches
// a real resolver.
void TestRemote::unresolvableHost()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare is not installed");
    if (runChildProcess(unshare, {"-rn", "true"}).exitCode != 0)
        QSKIP("no network namespace can be made here");

    const ChildResult child =
        runChildProcess(unshare, {"-rn", QCoreApplication::applicationFilePath(), "--child", "unresolvable"});
    QVERIFY2(child.exitCode == 0, child.out + child.err);
    QCOMPARE(errorLines(child.err),
             QList<QByteArray>{"velloran: play: Could not reach velloran-remote.invalid:8080: "
                               "Host not found"});
}

void TestRemote::answers_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: the connection is closed without one
    QTest::addColumn<QString>("message");   // empty when the call must succeed

    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom")
                                  << "";
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << "";
    QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n")
                              << "";
    QTest::newRow("closed without an answer")
        << QByteArray() << "The request to %1 failed: the server closed the connection without answering";
}

// Catches an error status taken for a failure (or a redirect followed), and a
// request sent again after the server dropped it.
void TestRemote::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);

    TestSupport::TempResources resources;
    RawServer server(answer);
    Api api;
    prepare(api, server.address());

    TestSupport::StreamCapture err(2);
    api.play();
    const QString written = QString::fromUtf8(err.take());
    if (message.isEmpty()) {
        QCOMPARE(written, QString());
    } else {
        QCOMPARE(written, QStringLiteral("velloran: play: %1\n").arg(message.arg(server.address())));
    }
    QCOMPARE(server.connections(), 1);
    QCOMPARE(server.received().count("POST /start "), 1);
}

void TestRemote::slowServer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("start") << "play";
    QTest::newRow("stop") << "stop";
}

// Catches a time-out on the request, or a call that returns before the
// server has answered.
void TestRemote::slowServer()
{
    QFETCH(QString, operation);

    TestSupport::TempResources resources;
    TestServer server;
    server.setAnswerDelay(std::chrono::seconds(2));
    Api api;
    prepare(api, server.address());

    TestSupport::StreamCapture err(2);
    if (operation == QLatin1String("play"))
        api.play();
    else
        api.stop();
    QCOMPARE(err.take(), QByteArray());
    QCOMPARE(server.answeredCount(), 1);
    QCOMPARE(server.requests().size(), 1);
}

// Catches a wait that stops painting, lets a click or a key through, lets a
// play or stop start a second request, or leaves input blocked afterwards.
void TestRemote::waitTakesNoInput()
{
    TestSupport::TempResources resources;
    const QString qml = writeFile(resources.folder() + "/window.qml",
                                  "import QtQuick 2.15\n"
                                  "Rectangle {\n"
                                  "    width: 200; height: 120\n"
                                  "    property int clicks: 0\n"
                                  "    property int keys: 0\n"
                                  "    focus: true\n"
                                  "    Keys.onPressed: keys += 1\n"
                                  "    MouseArea { anchors.fill: parent; onClicked: parent.clicks += 1 }\n"
                                  "}\n");
    QQuickView view;
    view.setSource(QUrl::fromLocalFile(qml));
    QQuickItem *root = view.rootObject();
    QVERIFY(root);
    view.show();
    view.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    const QPoint middle(100, 60);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::keyClick(&view, Qt::Key_A);
    QCOMPARE(root->property("clicks").toInt(), 1);
    QCOMPARE(root->property("keys").toInt(), 1);

    TestServer server;
    server.holdAnswers();
    Api api;
    prepare(api, server.address());

    int clicksDuring = -1;
    int keysDuring = -1;
    bool painted = false;
    QByteArray reentrant;
    QMetaObject::Connection frames;
    // Runs inside the wait: nothing else runs the event loop meanwhile.
    QTimer::singleShot(0, &view, [&] {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, middle);
        QTest::keyClick(&view, Qt::Key_B);
        clicksDuring = root->property("clicks").toInt();
        keysDuring = root->property("keys").toInt();
        {
            TestSupport::StreamCapture err(2);
            api.play();
            api.stop();
            reentrant = err.take();
        }
        // The server answers once a frame has been painted during the wait.
        frames = connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
            painted = true;
            server.release();
        });
        view.update();
    });

    TestSupport::StreamCapture err(2);
    api.play();
    const QByteArray written = err.take();
    disconnect(frames);

    QCOMPARE(written, QByteArray());
    QVERIFY(painted);
    QCOMPARE(clicksDuring, 1);
    QCOMPARE(keysDuring, 1);
    QCOMPARE(reentrant, QByteArray("velloran: play: a request to the remote server is already under way\n"
                                   "velloran: stop: a request to the remote server is already under way\n"));
    QCOMPARE(server.requests().size(), 1);

    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::keyClick(&view, Qt::Key_C);
    QCOMPARE(root->property("clicks").toInt(), 2);
    QCOMPARE(root->property("keys").toInt(), 2);
}

// Catches a wait that keeps the application running after its window was
// closed. Run as a child: quitting ends every event loop of the process for
// good, so no test could run after it here.
void TestRemote::closingWindowEndsWait()
{
    const ChildResult child =
        runChildProcess(QCoreApplication::applicationFilePath(), {"--child", "close-during-wait"});
    QVERIFY2(child.exitCode == 0, child.out + child.err);
    QCOMPARE(child.out, QByteArray("request under way\nplay returned\nevent loop ended with 0\n"));
    QCOMPARE(errorLines(child.err), QList<QByteArray>());
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--child") == 0) {
        QGuiApplication app(argc, argv);
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        return runChild(argv[2]);
    }
    QGuiApplication app(argc, argv);
    TestRemote test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remote.moc"
