#include "errors.h"

#include <cstdio>

void fail(const QString &message)
{
    throw OperationError(message);
}

OperationLog *OperationLog::instance()
{
    static OperationLog log;
    return &log;
}

void reportError(const QString &operation, const QString &message)
{
    const QByteArray line = QStringLiteral("velloran: %1: %2\n").arg(operation, message).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    Q_EMIT OperationLog::instance()->failed(operation, message);
}
