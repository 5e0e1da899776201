#include "remote.h"

#include "app/errors.h"

namespace Remote {

void start(const StartRequest &request)
{
    fail(QStringLiteral("remote start to %1 is not available in this build").arg(request.address));
}

void stop(const QString &address)
{
    fail(QStringLiteral("remote stop to %1 is not available in this build").arg(address));
}

} // namespace Remote
