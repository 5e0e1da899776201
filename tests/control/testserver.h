#pragma once

// An HTTP server on 127.0.0.1 for the remote control tests. It runs
// cpp-httplib's server on threads of its own and records what arrives as
// cpp-httplib's parsers read it, so the bodies are checked by code that
// shares nothing with the encoders under test.

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <chrono>
#include <memory>

namespace RemoteTest {

struct ReceivedPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray content;
};

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QByteArray host;        // the Host header
    QByteArray contentType; // empty when the request had none
    QByteArray body;        // as sent; empty for a multipart body
    // Form fields as the server's form parser decoded them, in body order.
    QVector<QPair<QByteArray, QByteArray>> fields;
    // Multipart parts as the server's multipart parser read them, in order.
    QVector<ReceivedPart> parts;
};

class TestServer {
public:
    // cpp-httplib reads either form bodies into fields or multipart bodies
    // part by part (which keeps their order), not both on one route.
    enum class Parser { Form, Multipart };

    explicit TestServer(Parser parser = Parser::Form);
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const;
    QString address() const; // "127.0.0.1:<port>"

    QVector<ReceivedRequest> requests() const;
    int answeredCount() const;

    // From now on every answer waits, after the request has been recorded,
    // until release() (or, so that a broken test cannot hang for good, until
    // a minute has passed).
    void holdAnswers();
    void release();
    // Every answer waits this long first.
    void setAnswerDelay(std::chrono::milliseconds delay);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace RemoteTest
