#pragma once

// The one error convention for operations the view invokes: an error ends the
// operation where it stands (throw OperationError), guarded() writes it with
// the operation's name to the error stream and tells the window, and the
// application goes on. What the operation changed before the error stays
// changed.

#include <QObject>
#include <QString>

#include <exception>
#include <stdexcept>
#include <utility>

class OperationError : public std::runtime_error {
public:
    explicit OperationError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Ends the current operation with `message`.
[[noreturn]] void fail(const QString &message);

// Process-wide notice board of operation outcomes, for the window's status
// line. GUI thread only.
class OperationLog : public QObject {
    Q_OBJECT
public:
    static OperationLog *instance();
Q_SIGNALS:
    void failed(const QString &operation, const QString &message);
    void succeeded(const QString &operation);

private:
    OperationLog() = default;
};

// Writes "velloran: <operation>: <message>" to the error stream and tells the
// window.
void reportError(const QString &operation, const QString &message);

// Runs `body` as the view operation `operation`. Returns true when it
// completed; on an error, reports it and returns false.
template<typename Body>
bool guarded(const char *operation, Body &&body)
{
    try {
        std::forward<Body>(body)();
    } catch (const OperationError &e) {
        reportError(QLatin1String(operation), e.message());
        return false;
    } catch (const std::exception &e) {
        reportError(QLatin1String(operation), QString::fromLocal8Bit(e.what()));
        return false;
    }
    Q_EMIT OperationLog::instance()->succeeded(QLatin1String(operation));
    return true;
}
