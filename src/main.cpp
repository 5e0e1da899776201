#include "app/appcontext.h"
#include "control/accompaniment.h"
#include "control/api.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    AppContext context(argv[0]);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // The control surface is declared before the QML engine so that it
    // outlives every binding to it.
    std::unique_ptr<Api> api;
    QQmlApplicationEngine engine;
    api = std::make_unique<Api>();
    api->build();
    engine.rootContext()->setContextProperty(QStringLiteral("api"), api.get());
    engine.load(QUrl::fromLocalFile(context.resource(QStringLiteral("main.qml"))));
    if (engine.rootObjects().isEmpty())
        return -1;

    const int status = context.exec();

    // An accompaniment thread still running must not hold the process open nor
    // see anything destroyed under it: end the process here, without running
    // destructors.
    if (Accompaniment::running() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
