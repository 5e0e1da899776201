#pragma once

// Small fixtures shared by the tests.

#include "app/appcontext.h"

#include <QByteArray>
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

// An application context over a fresh temporary resource folder.
class TempResources {
public:
    TempResources();
    QString folder() const { return m_dir.path(); }
    QString store() const;
    void writeStore(const QByteArray &bytes) const;
    QByteArray readStore() const;
    AppContext &context() { return *m_context; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppContext> m_context;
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
