#include "rulestore.h"

#include "app/appcontext.h"
#include "app/errors.h"
#include "rules/ruletext.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

namespace RuleStore {
namespace {

#ifdef Q_OS_WIN
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
#else
const QByteArray kLineEnd = QByteArrayLiteral("\n");
#endif

QString cause(const QFileDevice &device)
{
    return device.errorString();
}

[[noreturn]] void failOn(const QString &file, const QString &what, const QString &why)
{
    fail(QStringLiteral("cannot %1 the rule store %2: %3").arg(what, file, why));
}

void refuseFolder(const QString &file, const QString &what)
{
    if (QFileInfo(file).isDir())
        failOn(file, what, QStringLiteral("it is a folder"));
}

// Writes all of `bytes` or reports false: QIODevice::write may write less on
// a full disk without raising an error.
bool writeAll(QFileDevice &device, const QByteArray &bytes)
{
    return device.write(bytes) == bytes.size();
}

} // namespace

QString path()
{
    const AppContext *context = AppContext::instance();
    if (!context)
        fail(QStringLiteral("no application context: the rule store cannot be located"));
    return context->resource(QStringLiteral("custom_rules.txt"));
}

QStringList splitLines(const QByteArray &bytes)
{
    QStringList lines;
    const char *data = bytes.constData();
    const int size = bytes.size();
    int start = 0;
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.append(QString::fromLocal8Bit(data + start, i - start));
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(QString::fromLocal8Bit(data + start, size - start));
    return lines;
}

CustomRules group(const QStringList &ruleTexts)
{
    CustomRules groups;
    QHash<QString, int> index;
    for (const QString &text : ruleTexts) {
        const QString name = RuleText::consequentName(text);
        auto it = index.constFind(name);
        if (it == index.constEnd()) {
            it = index.insert(name, groups.size());
            groups.append(RuleGroup{name, {}});
        }
        groups[*it].rules.append(text);
    }
    return groups;
}

QStringList readAll(const QString &file)
{
    refuseFolder(file, QStringLiteral("read"));
    QFile store(file);
    if (!store.open(QIODevice::ReadOnly))
        failOn(file, QStringLiteral("read"), cause(store));
    const QByteArray bytes = store.readAll();
    if (store.error() != QFileDevice::NoError)
        failOn(file, QStringLiteral("read"), cause(store));
    return splitLines(bytes);
}

void append(const QString &file, const QString &ruleText)
{
    refuseFolder(file, QStringLiteral("append to"));
    QFile store(file);
    if (!store.open(QIODevice::ReadWrite))
        failOn(file, QStringLiteral("append to"), cause(store));
    const qint64 oldSize = store.size();

    QByteArray bytes;
    if (oldSize > 0) {
        char last = 0;
        if (!store.seek(oldSize - 1) || !store.getChar(&last))
            failOn(file, QStringLiteral("append to"), cause(store));
        if (last != '\n' && last != '\r')
            bytes += kLineEnd;
    }
    bytes += ruleText.toLocal8Bit();
    bytes += kLineEnd;

    if (!store.seek(oldSize) || !writeAll(store, bytes) || !store.flush()) {
        const QString why = cause(store);
        // Never leave a torn line behind: cut the store back to what it was.
        store.resize(oldSize);
        failOn(file, QStringLiteral("append to"), why);
    }
}

void rewrite(const QString &file, const QStringList &ruleTexts)
{
    refuseFolder(file, QStringLiteral("rewrite"));
    // A rename over the store would succeed even where the store itself may not
    // be written (the folder decides); honour the store's own permission.
    if (QFileInfo::exists(file)) {
        QFile probe(file);
        if (!probe.open(QIODevice::ReadWrite))
            failOn(file, QStringLiteral("rewrite"), cause(probe));
    }

    QByteArray bytes;
    for (const QString &text : ruleTexts) {
        bytes += text.toLocal8Bit();
        bytes += kLineEnd;
    }

    QSaveFile store(file);
    if (!store.open(QIODevice::WriteOnly))
        failOn(file, QStringLiteral("rewrite"), cause(store));
    // QSaveFile can commit a short file after a short write on a full disk, so
    // check the write and the flush ourselves and cancel on any shortfall.
    if (!writeAll(store, bytes) || !store.flush()) {
        const QString why = cause(store);
        store.cancelWriting();
        failOn(file, QStringLiteral("rewrite"), why);
    }
    if (!store.commit())
        failOn(file, QStringLiteral("rewrite"), cause(store));
}

CustomRules groupedRead(const QString &file)
{
    return group(readAll(file));
}

} // namespace RuleStore
