// velloran-render: accompanies a MIDI file offline with the engine's core and
// writes the file with a drum track added.
//
//   velloran-render [--style NAME] [--rules FILE] [--seed N] [--trace FILE] INPUT.mid OUTPUT.mid
//
// Every failure is one line on the error stream, beginning "velloran-render:",
// and a non-zero exit; nothing is left at OUTPUT (or at the trace's path)
// unless everything was written.

#include "control/accompaniment.h"
#include "engine/render.h"
#include "engine/styles.h"
#include "rules/rulestore.h"
#include "trace.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

const char *const Usage =
    "usage: velloran-render [--style NAME] [--rules FILE] [--seed N] [--trace FILE] INPUT.mid OUTPUT.mid";

void say(const std::string &line)
{
    std::fprintf(stderr, "velloran-render: %s\n", line.c_str());
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to `path` whole, or not at all.
void writeWhole(const QString &path, const std::string &bytes, const char *what)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure("cannot write the " + std::string(what) + " \"" + path.toStdString()
                      + "\": " + file.errorString().toStdString());
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.commit()) {
        const std::string why = file.errorString().toStdString();
        file.cancelWriting();
        throw Failure("cannot write the " + std::string(what) + " \"" + path.toStdString() + "\": " + why);
    }
}

std::uint32_t seedOf(const QString &text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value > std::numeric_limits<std::uint32_t>::max())
        throw Failure("the seed \"" + text.toStdString() + "\" is no whole number from 0 to 4294967295");
    return static_cast<std::uint32_t>(value);
}

int render(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption style(QStringLiteral("style"), QString(), QStringLiteral("NAME"), QStringLiteral("NuJazz"));
    const QCommandLineOption rules(QStringLiteral("rules"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption seed(QStringLiteral("seed"), QString(), QStringLiteral("N"));
    const QCommandLineOption trace(QStringLiteral("trace"), QString(), QStringLiteral("FILE"));
    parser.addOptions({style, rules, seed, trace});
    if (!parser.parse(arguments))
        throw Failure(parser.errorText().toStdString() + "; " + Usage);
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2)
        throw Failure(std::string("give an input and an output file; ") + Usage);

    const std::string styleName = parser.value(style).toStdString();
    const Fuzzy::Style *chosen = Fuzzy::styleNamed(styleName);
    if (!chosen)
        throw Failure("unknown style \"" + styleName + "\" (NuJazz, JazzBossa, BrushesSwing or BossaBrushes)");
    const std::uint32_t seedValue = parser.isSet(seed) ? seedOf(parser.value(seed)) : Fuzzy::Accompanist::DefaultSeed;

    std::optional<Fuzzy::RuleGroups> custom;
    if (parser.isSet(rules))
        custom = Accompaniment::toEngineRules(RuleStore::groupedRead(parser.value(rules)));

    const Fuzzy::SmfFile input = Fuzzy::readSmfFile(files[0].toStdString());
    std::string traceLines;
    const bool tracing = parser.isSet(trace);
    const Fuzzy::Rendering rendering = Fuzzy::renderDrums(input, *chosen, custom, seedValue,
                                                          [&](const Fuzzy::Accompanist &accompanist) {
                                                              if (tracing)
                                                                  traceLines += Trace::stepLine(accompanist) + "\n";
                                                          });
    for (const std::string &line : Fuzzy::unreadableRuleLines(rendering.problems))
        say(line);

    const std::string output = Fuzzy::writeSmf(rendering.file);
    if (tracing)
        writeWhole(parser.value(trace), traceLines, "trace");
    writeWhole(files[1], output, "output file");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return render(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        say(e.what());
    }
    return 1;
}
