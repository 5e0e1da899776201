#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

StreamCapture::StreamCapture(int fd)
    : m_fd(fd)
{
    std::fflush(nullptr);
    m_path = m_dir.filePath(QStringLiteral("stream"));
    const int file = ::open(QFile::encodeName(m_path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    m_saved = ::dup(fd);
    ::dup2(file, fd);
    ::close(file);
}

StreamCapture::~StreamCapture()
{
    take();
}

QByteArray StreamCapture::take()
{
    if (m_saved < 0)
        return {};
    std::fflush(nullptr);
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    m_saved = -1;
    QFile file(m_path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray storeBytes(const QStringList &texts)
{
    QByteArray bytes;
    for (const QString &text : texts)
        bytes += text.toLatin1() + LineEnd;
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.flush();
}

QString writtenFile(const QString &path, const QByteArray &bytes)
{
    return writeFile(path, bytes) ? path : QString();
}

TempResources::TempResources()
{
    m_context = std::make_unique<AppContext>(m_dir.path());
    writeStore({});
}

QString TempResources::store() const
{
    return m_dir.filePath(QStringLiteral("custom_rules.txt"));
}

bool TempResources::writeStore(const QByteArray &bytes) const
{
    return writeFile(store(), bytes);
}

QByteArray TempResources::readStore() const
{
    return fileBytes(store());
}

QString artifactPath(const QString &name)
{
    QString folder = qEnvironmentVariable("VELLORAN_ARTIFACTS");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/velloran-artifacts");
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

bool saveScreenshot(QQuickItem *item, const QString &name)
{
    if (!item)
        return false;
    const QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
    if (!grab)
        return false;
    QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
    // A frame must be rendered first; the time-out only guards against a hang.
    if (!ready.wait(30000))
        return false;
    const QImage image = grab->image();
    return !image.isNull() && image.save(artifactPath(name));
}

namespace {
QMutex g_messagesLock;
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_messagesLock);
        g_messages.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

MessageCollector::MessageCollector()
{
    QMutexLocker lock(&g_messagesLock);
    g_messages.clear();
    // A nested collector must not take the collecting handler as the one to
    // pass messages on to: it would call itself for ever.
    const QtMessageHandler previous = qInstallMessageHandler(&collect);
    if (previous != &collect)
        g_previous = previous;
}

MessageCollector::~MessageCollector()
{
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

QStringList MessageCollector::messages() const
{
    QMutexLocker lock(&g_messagesLock);
    return g_messages;
}

AppCopy::AppCopy(const QString &executable)
    : m_executable(m_dir.filePath(QStringLiteral("velloran")))
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_valid = m_dir.isValid() && QFile::copy(executable, m_executable)
        && QFile::setPermissions(m_executable, QFile::permissions(m_executable) | QFileDevice::ExeOwner)
        && QDir(m_dir.path()).mkdir(QStringLiteral("resources"));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    m_valid = m_valid && QDir().mkpath(runtime)
        && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (m_environment.contains(QStringLiteral("LSAN_OPTIONS")))
        m_environment.insert(QStringLiteral("LSAN_OPTIONS"), m_environment.value(QStringLiteral("LSAN_OPTIONS"))
                                                                 + QStringLiteral(":print_suppressions=0"));
}

QString AppCopy::resource(const QString &name) const
{
    return m_dir.filePath(QStringLiteral("resources/") + name);
}

bool AppCopy::writeResource(const QString &name, const QByteArray &bytes) const
{
    return writeFile(resource(name), bytes);
}

} // namespace TestSupport
