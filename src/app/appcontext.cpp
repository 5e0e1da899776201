#include "appcontext.h"

#include <QDir>
#include <QGuiApplication>

namespace {
AppContext *g_context = nullptr;
}

BuildSettings defaultBuildSettings()
{
    return {QStringLiteral("Velloran"), QStringLiteral("The Velloran developers"), QStringLiteral("0.0.0"),
            QStringLiteral("local")};
}

AppContext::AppContext(char *argv0, BuildSettings settings)
    : m_settings(std::move(settings))
{
    m_argv[0] = argv0;
    m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    QCoreApplication::setApplicationName(m_settings.app_name);
    QCoreApplication::setApplicationVersion(m_settings.version);
    m_resourceFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    m_previous = g_context;
    g_context = this;
}

AppContext::AppContext(const QString &resourceFolder, BuildSettings settings)
    : m_settings(std::move(settings))
    , m_resourceFolder(resourceFolder)
{
    m_previous = g_context;
    g_context = this;
}

AppContext::~AppContext()
{
    if (g_context == this)
        g_context = m_previous;
}

AppContext *AppContext::instance()
{
    return g_context;
}

QString AppContext::resource(const QString &name) const
{
    return QDir(m_resourceFolder).filePath(name);
}

int AppContext::exec()
{
    return QGuiApplication::exec();
}
