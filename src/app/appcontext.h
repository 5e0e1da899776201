#pragma once

#include <QString>

#include <memory>

class QGuiApplication;

// The build settings handed to the application context before start-up.
struct BuildSettings {
    QString app_name;
    QString author;
    QString version;
    QString environment;
};

BuildSettings defaultBuildSettings();

// One per process: owns the GUI application object (when it created it) and
// resolves resource names to files in the application's resource folder. A
// GUI application draws its text unhinted from then on. It
// registers itself in a process-wide variable so that the rule store and the
// accompaniment start can find "custom_rules.txt" without being handed it.
class AppContext {
public:
    // Creates the GUI application object. Only argv[0] is passed on to Qt: the
    // application reads no command line. The resource folder is
    // "<folder of the executable>/resources".
    AppContext(char *argv0, BuildSettings settings = defaultBuildSettings());
    // Over an application object that already exists (tests) and a resource
    // folder of the caller's choosing.
    explicit AppContext(const QString &resourceFolder, BuildSettings settings = defaultBuildSettings());
    ~AppContext();

    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // The context registered last, or nullptr when none exists.
    static AppContext *instance();

    // "<resource folder>/<name>", whether or not the file exists.
    QString resource(const QString &name) const;
    QString resourceFolder() const { return m_resourceFolder; }
    const BuildSettings &settings() const { return m_settings; }

    // Runs the application's event loop and returns its exit code.
    int exec();

private:
    BuildSettings m_settings;
    // Qt keeps a reference to argc for the application's whole life.
    int m_argc = 1;
    char *m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
    QString m_resourceFolder;
    AppContext *m_previous = nullptr;
};
