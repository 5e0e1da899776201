// The baseline for the application's start-up: a bare Qt Quick Controls 2
// window in the same style as the application (Material, dark, with the
// window's accent, header, surface and text colours of
// resources/widgets/Theme.qml, set in code), which quits on its first
// frame.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick 2.15
        import QtQuick.Controls 2.15
        import QtQuick.Controls.Material 2.15
        ApplicationWindow {
            width: 1280; height: 800; visible: true
            Material.theme: Material.Dark
            Material.accent: "#4dd0e1"
            Material.primary: "#0f1114"
            Material.background: "#1c2025"
            Material.foreground: "#eef1f4"
            Label { anchors.centerIn: parent; text: "Velloran" }
        })");
    if (engine.rootObjects().isEmpty())
        return -1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    return app.exec();
}
