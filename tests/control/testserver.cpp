#include "testserver.h"

#include <httplib.h>

#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <thread>

namespace RemoteTest {

struct TestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    std::chrono::milliseconds delay{0};
    QVector<ReceivedRequest> requests;
    std::atomic<int> answered{0};
    std::atomic<bool> listenEnded{false};

    void record(const httplib::Request &req, ReceivedRequest received)
    {
        received.method = QByteArray::fromStdString(req.method);
        received.path = QByteArray::fromStdString(req.path);
        const auto query = req.target.find('?');
        if (query != std::string::npos)
            received.query = QByteArray::fromStdString(req.target.substr(query + 1));
        received.host = QByteArray::fromStdString(req.get_header_value("Host"));
        if (req.has_header("Content-Type"))
            received.contentType = QByteArray::fromStdString(req.get_header_value("Content-Type"));
        std::unique_lock<std::mutex> lock(mutex);
        requests.append(std::move(received));
        if (holding)
            released.wait_for(lock, std::chrono::minutes(1), [this] { return !holding; });
        const auto wait = delay;
        lock.unlock();
        if (wait.count() > 0)
            std::this_thread::sleep_for(wait);
    }

    void answer(httplib::Response &res)
    {
        res.set_content("ok", "text/plain");
        ++answered;
    }
};

namespace {

// The form fields in body order: the keys as they stand in the body (the
// fields under test have plain names), each with the value the server's own
// form parser decoded for it.
QVector<QPair<QByteArray, QByteArray>> formFields(const httplib::Request &req)
{
    QVector<QPair<QByteArray, QByteArray>> fields;
    std::map<std::string, size_t> seen;
    for (const QByteArray &pair : QByteArray::fromStdString(req.body).split('&')) {
        const std::string key = pair.left(pair.indexOf('=')).toStdString();
        const size_t occurrence = seen[key]++;
        fields.append({QByteArray::fromStdString(key),
                       QByteArray::fromStdString(req.get_param_value(key, occurrence))});
    }
    return fields;
}

} // namespace

TestServer::TestServer(Parser parser)
    : m_state(std::make_unique<State>())
{
    State *state = m_state.get();
    const auto plain = [state](const httplib::Request &req, httplib::Response &res) {
        ReceivedRequest received;
        received.body = QByteArray::fromStdString(req.body);
        if (!req.body.empty() && req.get_header_value("Content-Type") == "application/x-www-form-urlencoded")
            received.fields = formFields(req);
        state->record(req, std::move(received));
        state->answer(res);
    };
    const auto multipart = [state](const httplib::Request &req, httplib::Response &res,
                                   const httplib::ContentReader &reader) {
        ReceivedRequest received;
        if (req.is_multipart_form_data()) {
            reader(
                [&received](const httplib::MultipartFormData &header) {
                    received.parts.append({QByteArray::fromStdString(header.name),
                                           QByteArray::fromStdString(header.filename),
                                           QByteArray::fromStdString(header.content_type), QByteArray()});
                    return true;
                },
                [&received](const char *data, size_t length) {
                    received.parts.last().content.append(data, static_cast<int>(length));
                    return true;
                });
        } else {
            reader([&received](const char *data, size_t length) {
                received.body.append(data, static_cast<int>(length));
                return true;
            });
        }
        state->record(req, std::move(received));
        state->answer(res);
    };

    // Every path and method is recorded: a request that goes astray is seen.
    const std::string any = ".*";
    state->server.Get(any, plain);
    state->server.Options(any, plain);
    if (parser == Parser::Multipart)
        state->server.Post(any, httplib::Server::HandlerWithContentReader(multipart));
    else
        state->server.Post(any, httplib::Server::Handler(plain));
    state->server.Put(any, httplib::Server::Handler(plain));
    state->server.Patch(any, httplib::Server::Handler(plain));
    state->server.Delete(any, httplib::Server::Handler(plain));

    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port > 0) {
        state->thread = std::thread([state] {
            state->server.listen_after_bind();
            state->listenEnded = true;
        });
        // stop() does nothing until the server runs, and the destructor must
        // not wait on a server it failed to stop.
        while (!state->server.is_running() && !state->listenEnded)
            std::this_thread::yield();
    }
}

TestServer::~TestServer()
{
    release();
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

int TestServer::port() const
{
    return m_state->port;
}

QString TestServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_state->port);
}

QVector<ReceivedRequest> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

int TestServer::answeredCount() const
{
    return m_state->answered.load();
}

void TestServer::holdAnswers()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->holding = true;
}

void TestServer::release()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->holding = false;
    }
    m_state->released.notify_all();
}

void TestServer::setAnswerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->delay = delay;
}

} // namespace RemoteTest
