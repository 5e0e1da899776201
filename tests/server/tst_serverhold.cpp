// The built velloran-server against clients that do not play fair, over
// real sockets on 127.0.0.1 (each request written byte for byte, so that its
// Host, Origin and header are exactly as a test wants them): slow clients
// that hold every slot, oversized headers, pipelined requests, requests
// from a foreign page or host, rule texts that try to write log lines of
// their own, and a start with 100,000 unreadable rules.

#include "servertest.h"
#include "songbytes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using ServerTest::Recorder;
using ServerTest::ServerProcess;

namespace {

const QByteArray LiveForm = "mode=live&play_instrument=no&style=NuJazz";

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sends until it closes the connection, or until `guardMs`
// pass without a byte (a guard against a server that never answers).
QByteArray readAll(int fd, int guardMs = 30000)
{
    QByteArray got;
    char buffer[65536];
    for (;;) {
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, guardMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<int>(n));
    }
    return got;
}

// Sends `bytes` (as much as the server takes) and reads the answers.
QByteArray exchange(int port, const QByteArray &bytes)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server closed early: its answer is still there to read
        sent += n;
    }
    const QByteArray got = readAll(fd);
    ::close(fd);
    return got;
}

QByteArray request(const QByteArray &method, const QByteArray &path, int port, const QByteArray &body = {},
                   const QByteArray &extraHeaders = {}, const QByteArray &host = {})
{
    QByteArray text = method + " " + path + " HTTP/1.1\r\nHost: "
        + (host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host) + "\r\n" + extraHeaders;
    if (method == "POST")
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n";
    return text + "\r\n" + body;
}

struct Answer {
    int status = 0;
    QJsonObject body;
};

// The answers in `bytes`, in order (each has a Content-Length).
QVector<Answer> answersIn(QByteArray bytes)
{
    QVector<Answer> answers;
    while (bytes.startsWith("HTTP/1.1 ")) {
        const int headerEnd = bytes.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        const QByteArray header = bytes.left(headerEnd).toLower();
        const int at = header.indexOf("content-length: ");
        const int length = at < 0 ? 0 : header.mid(at + 16, header.indexOf("\r\n", at) - at - 16).toInt();
        Answer answer;
        answer.status = bytes.mid(9, 3).toInt();
        answer.body = QJsonDocument::fromJson(bytes.mid(headerEnd + 4, length)).object();
        answers.append(answer);
        bytes.remove(0, headerEnd + 4 + length);
    }
    return answers;
}

Answer answerTo(int port, const QByteArray &bytes)
{
    const QVector<Answer> answers = answersIn(exchange(port, bytes));
    return answers.isEmpty() ? Answer{} : answers.first();
}

// Clients that each send one byte of a request every `pauseMs`, never
// finishing it, on threads of their own until destroyed.
class Tricklers {
public:
    Tricklers(int port, int count, int pauseMs)
    {
        for (int i = 0; i < count; ++i)
            m_fds.push_back(connectTo(port));
        m_thread = std::thread([this, pauseMs] {
            const QByteArray text = "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(4096, 's');
            for (int at = 0; !m_done && at < text.size(); ++at) {
                for (int fd : m_fds)
                    (void)::send(fd, text.constData() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int waited = 0; !m_done && waited < pauseMs; waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~Tricklers()
    {
        m_done = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

class TestServerHold : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void silencesItsPortAtStart();
    void slowClients_data();
    void slowClients();
    void headerLimits_data();
    void headerLimits();
    void pipelinedStartAndStop();
    void foreignHostOrOrigin_data();
    void foreignHostOrOrigin();
    void peerOutsideAllowIsCut();
    void clientTextCannotAddLogLines();
    void manyUnreadableRulesGiveABoundedAnswer();

private:
    bool startServer(ServerProcess &server, const QStringList &args = {});

    std::unique_ptr<Recorder> m_drums;
    std::unique_ptr<ServerTest::Player> m_player;
    ServerProcess m_server;
};

bool TestServerHold::startServer(ServerProcess &server, const QStringList &args)
{
    QString why;
    const bool started
        = server.start(QStringList{"--out", "tst-hold-drums:in", "--in", "tst-hold-player:notes"} + args, &why);
    if (!started)
        qWarning("%s", qPrintable(why));
    return started;
}

void TestServerHold::initTestCase()
{
    m_drums = std::make_unique<Recorder>("tst-hold-drums", "in");
    m_player = std::make_unique<ServerTest::Player>("tst-hold-player", "notes");
    m_player->start();
    QVERIFY(startServer(m_server));
}

void TestServerHold::cleanupTestCase()
{
    m_player->stop();
    const int status = m_server.endWith(SIGTERM);
    QVERIFY2(status == 0, m_server.errors().constData());
}

// Catches a server that does not silence its port when it starts (a server
// killed outright before it leaves notes sounding).
void TestServerHold::silencesItsPortAtStart()
{
    m_drums->clear();
    ServerProcess server;
    QVERIFY(startServer(server));
    const auto silenced = [this] {
        int channels = 0;
        for (const ServerTest::Received &message : m_drums->messages())
            channels += message.bytes.size() == 3 && (message.bytes[0] & 0xf0) == 0xb0 && message.bytes[1] == 0x7b;
        return channels;
    };
    QTRY_COMPARE_WITH_TIMEOUT(silenced(), 16, 10000);
    QCOMPARE(server.endWith(SIGTERM), 0);
}

// Catches a server whose slots slow clients can all hold: more of them than
// it has slots for one address, each sending a byte every two seconds. A
// stop is still answered; a signal stops the drums and then the process
// without waiting for them.
void TestServerHold::slowClients_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("GET /stop") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestServerHold::slowClients()
{
    QFETCH(bool, bySignal);
    ServerProcess server;
    QVERIFY(startServer(server));
    const int port = server.port();
    QCOMPARE(answerTo(port, request("POST", "/start", port, LiveForm)).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(m_drums->drumNoteOns() >= 2, 20000);

    const Tricklers slow(port, 48, 2000);
    QTest::qWait(500);
    // Over the caps only a stop is taken.
    const Answer refused = answerTo(port, request("POST", "/start", port, LiveForm));
    QCOMPARE(refused.status, 503);
    QVERIFY2(refused.body.value("error").toString().contains("too many connections"),
             qPrintable(QJsonDocument(refused.body).toJson()));
    const unsigned long xruns = Midi::jackXruns();
    if (!bySignal) {
        const Answer stopped = answerTo(port, request("GET", "/stop", port));
        QCOMPARE(stopped.status, 200);
        QCOMPARE(stopped.body.value("stopped").toString(), QStringLiteral("live"));
        QVERIFY(ServerTest::silentOrExcused(m_drums->messages(), xruns, "drums after the stop"));
        QCOMPARE(server.endWith(SIGTERM), 0);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
    // The server cuts its connections on the way out and waits half a
    // second at most; a server that waited on its slow clients would hang
    // until their 20 s deadline, which the guard does not wait for.
    QTRY_VERIFY_WITH_TIMEOUT(!server.running(), 10000);
    qInfo("the server ended %lld ms after SIGTERM, with 48 slow clients connected", clock.elapsed());
    QCOMPARE(server.endWith(SIGTERM), 0);
    const QByteArray log = server.errors();
    QVERIFY2(log.contains("stopping on SIGTERM"), log.constData());
    QVERIFY2(log.contains("stopped the live accompaniment"), log.constData());
    QVERIFY(ServerTest::silentOrExcused(m_drums->messages(), xruns, "drums after SIGTERM"));
}

void TestServerHold::headerLimits_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("status");

    QByteArray many, longLines;
    for (int i = 0; i < 70; ++i)
        many += "X-Many-" + QByteArray::number(i) + ": x\r\n";
    for (int i = 0; i < 30; ++i)
        longLines += "X-Long-" + QByteArray::number(i) + ": " + QByteArray(600, 'l') + "\r\n";
    QByteArray fewer;
    for (int i = 0; i < 40; ++i)
        fewer += "X-Few-" + QByteArray::number(i) + ": x\r\n";
    QTest::newRow("70 header lines") << many << 431;
    QTest::newRow("18 KiB of header in 30 lines") << longLines << 431;
    QTest::newRow("one header line of 1 MiB") << "X-Huge: " + QByteArray(1 << 20, 'h') + "\r\n" << 431;
    QTest::newRow("40 short header lines") << fewer << 200;
}

// Catches a header of any size or count read into memory.
void TestServerHold::headerLimits()
{
    QFETCH(QByteArray, extra);
    QFETCH(int, status);
    const Answer answer = answerTo(m_server.port(), request("GET", "/stop", m_server.port(), {}, extra));
    QCOMPARE(answer.status, status);
    if (status != 200)
        QCOMPARE(answer.body.value("error").toString(), QStringLiteral("the request header is too large"));
}

// Catches a second request on a connection lost because the first was read
// ahead of it.
void TestServerHold::pipelinedStartAndStop()
{
    const int port = m_server.port();
    m_drums->clear();
    const unsigned long xruns = Midi::jackXruns();
    const QVector<Answer> answers = answersIn(
        exchange(port, request("POST", "/start", port, LiveForm) + request("GET", "/stop", port, {}, "Connection: close\r\n")));
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers[0].status, 200);
    QCOMPARE(answers[0].body.value("started").toString(), QStringLiteral("live"));
    QCOMPARE(answers[1].status, 200);
    QCOMPARE(answers[1].body.value("stopped").toString(), QStringLiteral("live"));
    QTest::qWait(1000);
    QVERIFY(ServerTest::silentOrExcused(m_drums->messages(), xruns, "drums"));
    QCOMPARE(answerTo(port, request("GET", "/stop", port)).body.value("stopped"), QJsonValue(QJsonValue::Null));
}

void TestServerHold::foreignHostOrOrigin_data()
{
    QTest::addColumn<QByteArray>("host"); // "<own>" for the server's own address
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");

    QTest::newRow("another host") << QByteArray("evil.example") << QByteArray() << 403;
    QTest::newRow("another host with its port") << QByteArray("evil.example:8765") << QByteArray() << 403;
    QTest::newRow("a rebound name and its page") << QByteArray("evil.example:8765") << QByteArray("http://evil.example:8765") << 403;
    QTest::newRow("a foreign page") << QByteArray("<own>") << QByteArray("http://evil.example") << 403;
    QTest::newRow("a sandboxed page") << QByteArray("<own>") << QByteArray("null") << 403;
    QTest::newRow("another port of this machine") << QByteArray("<own>") << QByteArray("http://127.0.0.1:1") << 403;
    QTest::newRow("a LAN address as host") << QByteArray("192.168.1.10:8765") << QByteArray() << 403;
    QTest::newRow("localhost") << QByteArray("localhost") << QByteArray() << 200;
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:8765") << QByteArray() << 200;
    QTest::newRow("its own page") << QByteArray("<own>") << QByteArray("<own>") << 200;
}

// Catches a start a web page or a rebound name can make.
void TestServerHold::foreignHostOrOrigin()
{
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    const int port = m_server.port();
    const QByteArray own = "127.0.0.1:" + QByteArray::number(port);
    host.replace("<own>", own);
    origin.replace("<own>", "http://" + own);
    m_drums->clear();
    const Answer answer = answerTo(
        port, request("POST", "/start", port, LiveForm, origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n", host));
    QCOMPARE(answer.status, status);
    if (status == 200) {
        QCOMPARE(answerTo(port, request("GET", "/stop", port)).status, 200);
        return;
    }
    QVERIFY2(answer.body.value("error").toString().contains("is not this machine")
                 || answer.body.value("error").toString().contains("are not taken"),
             qPrintable(answer.body.value("error").toString()));
    QTest::qWait(1000);
    QCOMPARE(m_drums->drumNoteOns(), 0);
}

// Catches --allow not applied to a connection.
void TestServerHold::peerOutsideAllowIsCut()
{
    ServerProcess server;
    QVERIFY(startServer(server, {"--allow", "10.0.0.0/8"}));
    m_drums->clear();
    QCOMPARE(exchange(server.port(), request("POST", "/start", server.port(), LiveForm)), QByteArray());
    QTest::qWait(1000);
    QCOMPARE(m_drums->drumNoteOns(), 0);
    QCOMPARE(server.endWith(SIGTERM), 0);
}

// Catches a client text written raw into the log: a rule text, a path and
// a method with line breaks each stay inside their own line.
void TestServerHold::clientTextCannotAddLogLines()
{
    const int port = m_server.port();
    const QByteArray forged = "velloran-server: GET /stop 200 {\"stopped\":\"FORGED\"}";
    const QByteArray rules = "{\"Pattern\": [\"x\\r\\n" + QByteArray(forged).replace("\"", "\\\"") + "\"]}";
    const Answer started = answerTo(port, request("POST", "/start", port, LiveForm + "&custom_rules=" + rules.toPercentEncoding()));
    QCOMPARE(started.status, 200);
    QCOMPARE(answerTo(port, request("GET", "/stop", port)).status, 200);
    (void)exchange(port, request("GET", "/stop%0d%0a" + QByteArray(forged).toPercentEncoding(), port));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains("cannot read the custom rule"), 10000);
    const QByteArray log = m_server.errors();
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(!line.startsWith(forged), log.constData());
    QVERIFY2(log.contains("x\\r\\nvelloran-server: GET /stop 200"), log.constData());
}

// Catches an answer or a log that grows with the number of unreadable rules.
void TestServerHold::manyUnreadableRulesGiveABoundedAnswer()
{
    const int port = m_server.port();
    QByteArray rules = "{\"Pattern\": [";
    for (int i = 0; i < 100000; ++i)
        rules += (i ? ",\"" : "\"") + QByteArray("Mode['Play'] ,Pattern['Nothing-") + QByteArray::number(i) + "']\"";
    rules += "]}";
    const QByteArray before = m_server.errors();
    const QByteArray answered = exchange(port, request("POST", "/start", port, LiveForm + "&custom_rules=" + rules.toPercentEncoding()));
    const QVector<Answer> answers = answersIn(answered);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].status, 200);
    QCOMPARE(answers[0].body.value("custom_rules").toInt(), 100000);
    QCOMPARE(answers[0].body.value("unreadable_rules").toArray().size(), 20);
    QCOMPARE(answers[0].body.value("unreadable_rules_more").toInt(), 100000 - 20);
    qInfo("the answer to 100,000 unreadable rules is %d bytes", int(answered.size()));
    QVERIFY2(answered.size() < 16 * 1024, answered.left(2000).constData());
    QCOMPARE(answerTo(port, request("GET", "/stop", port)).status, 200);
    const QByteArray logged = m_server.errors().mid(before.size());
    QVERIFY2(logged.count("cannot read the custom rule") <= 20, logged.left(4000).constData());
    QVERIFY2(logged.size() < 32 * 1024, logged.left(4000).constData());
}

QTEST_GUILESS_MAIN(TestServerHold)
#include "tst_serverhold.moc"
