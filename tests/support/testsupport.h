#pragma once

// Small fixtures shared by the tests.

#include "app/appcontext.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QQuickItem;

namespace TestSupport {

// Captures what the process writes to one of its standard streams (a file
// descriptor, so C stdio, iostreams and Qt's own output are all seen) until
// take() or destruction.
class StreamCapture {
public:
    explicit StreamCapture(int fd);
    ~StreamCapture();
    QByteArray take();

private:
    int m_fd;
    int m_saved = -1;
    QString m_path;
    QTemporaryDir m_dir;
};

// The platform's text line end, the one the rule store writes.
#ifdef Q_OS_WIN
inline const QByteArray LineEnd = QByteArrayLiteral("\r\n");
#else
inline const QByteArray LineEnd = QByteArrayLiteral("\n");
#endif

// The bytes of a store holding `texts`: each followed by the line end.
QByteArray storeBytes(const QStringList &texts);

// The whole content of a file, or "<unreadable>" when it cannot be read (so
// that a missing file never equals an empty one).
QByteArray fileBytes(const QString &path);

// Makes `path` hold exactly `bytes`; false when it could not.
bool writeFile(const QString &path, const QByteArray &bytes);

// Makes `path` hold exactly `bytes`; the path, or "" when it could not.
QString writtenFile(const QString &path, const QByteArray &bytes);

// An application context over a fresh temporary resource folder.
class TempResources {
public:
    TempResources();
    QString folder() const { return m_dir.path(); }
    QString store() const;
    // Makes the store hold exactly `bytes`; false when it could not.
    bool writeStore(const QByteArray &bytes) const;
    QByteArray readStore() const;
    AppContext &context() { return *m_context; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppContext> m_context;
};

// The built application copied into a folder of its own, with a resources
// folder beside it that the test fills (the application reads its view and
// rule store there), and the environment to run it in: a private runtime
// folder (so that Qt says nothing about a missing one) and, under
// LeakSanitizer, no table of the suppressions used on the application's
// error stream.
class AppCopy {
public:
    explicit AppCopy(const QString &executable);
    // Whether the copy and its resources folder were made.
    bool isValid() const { return m_valid; }
    QString folder() const { return m_dir.path(); }
    QString executable() const { return m_executable; }
    QString resource(const QString &name) const;
    // Makes the resource `name` hold exactly `bytes`; false when it could not.
    bool writeResource(const QString &name, const QByteArray &bytes) const;
    const QProcessEnvironment &environment() const { return m_environment; }

private:
    QTemporaryDir m_dir;
    QString m_executable;
    QProcessEnvironment m_environment;
    bool m_valid = false;
};

// Where tests put screenshots and other artefacts of the run.
QString artifactPath(const QString &name);

// Saves a picture of `item` (the offscreen platform cannot grab a window, but
// an item can grab itself); returns false when no picture could be taken.
bool saveScreenshot(QQuickItem *item, const QString &name);

// Collects every message Qt's logging writes (QML warnings among them) while
// installed.
class MessageCollector {
public:
    MessageCollector();
    ~MessageCollector();
    QStringList messages() const;
};

} // namespace TestSupport
