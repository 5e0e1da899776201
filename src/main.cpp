#include "app/appcontext.h"
#include "control/accompaniment.h"
#include "control/api.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>

#include <chrono>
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

    // Local accompaniments still running are told to stop, so that they
    // release their notes instead of leaving them hanging on the synthesiser,
    // and get a moment to end (an engine ends within some tens of
    // milliseconds). One still running after that must neither hold the
    // process open nor see anything destroyed under it: the process ends
    // here, without running destructors.
    if (Accompaniment::running() > 0) {
        api->flags()->at("stop") = true;
        if (!Accompaniment::waitForEnd(std::chrono::milliseconds(300))) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
