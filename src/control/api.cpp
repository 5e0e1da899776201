#include "api.h"

#include "app/errors.h"
#include "control/midifile.h"
#include "midi/midisystem.h"
#include "control/remote.h"
#include "control/startreadiness.h"
#include "control/taptempo.h"
#include "control/viewtypes.h"
#include "rules/rulestore.h"

#include <QQmlEngine>

#include <algorithm>
#include <cstdio>
#include <system_error>

const char *const Api::DefaultRemoteAddress = "192.168.1.20";

namespace {

QVariantList portNames(const std::vector<std::string> &names)
{
    QVariantList list;
    list.reserve(static_cast<int>(names.size()));
    for (const std::string &name : names)
        list.append(QString::fromStdString(name));
    return list;
}

} // namespace

Api::Api(QObject *parent)
    : QObject(parent)
    , m_flags(Fuzzy::makeStopFlags())
    , m_engineFactory(Accompaniment::defaultEngineFactory())
    , m_live(new LiveView(this))
{
    registerViewTypes();
    updateStartProblem();
}

Api::~Api()
{
    // Replaced models whose deferred deletion has not come yet.
    for (const QPointer<RuleModel> &model : m_retiredModels)
        delete model.data();
}

void Api::build()
{
    const Midi::PortLists ports = MidiSystem::listPorts();
    if (!ports.problem.empty())
        reportError(QStringLiteral("build"), QString::fromStdString(ports.problem));
    const QVariantList outputs = portNames(ports.outputs);

    setMidiOut(outputs);
    setMidiIn(portNames(ports.inputs));
    // The instrument list is the output ports again; one enumeration gives the
    // same names in the same order as a second one would.
    setInstrument(outputs);
    setPlayType({QStringLiteral("live"), QStringLiteral("playback")});
    setPlayInstrument({QStringLiteral("yes"), QStringLiteral("no")});
    setLocation({QStringLiteral("local"), QStringLiteral("remote")});
    setIpText(QString::fromLatin1(DefaultRemoteAddress));
    setStyle({QStringLiteral("NuJazz"), QStringLiteral("JazzBossa"), QStringLiteral("BrushesSwing"),
              QStringLiteral("BossaBrushes")});
}

void Api::setEngineFactory(Accompaniment::EngineFactory factory)
{
    m_engineFactory = std::move(factory);
}

QObject *Api::operationLog() const
{
    return OperationLog::instance();
}

void Api::assignList(Choice &choice, const QVariantList &value, Signal changed)
{
    if (!choice.setList(value))
        return;
    Q_EMIT(this->*changed)();
    updateStartProblem();
}

void Api::assignSelection(Choice &choice, int value, Signal changed)
{
    if (!choice.select(value))
        return;
    Q_EMIT(this->*changed)();
    updateStartProblem();
}

void Api::writeSelection(const char *property, Choice &choice, const QVariant &value, Signal changed)
{
    switch (choice.write(value)) {
    case Choice::Write::Changed:
        Q_EMIT(this->*changed)();
        updateStartProblem();
        break;
    case Choice::Write::Unchanged:
        break;
    case Choice::Write::Refused:
        reportError(QString::fromLatin1(property),
                    QStringLiteral("a selection is a position; \"%1\" is none").arg(value.toString()));
        break;
    }
}

void Api::setUseCustomRules(bool value)
{
    if (m_useCustomRules == value)
        return;
    m_useCustomRules = value;
    Q_EMIT useCustomRulesChanged();
}

void Api::setTempo(int value)
{
    value = qBound(TapTempo::SlowestTempo, value, TapTempo::FastestTempo);
    if (m_tempo == value)
        return;
    m_tempo = value;
    Q_EMIT tempoChanged();
}

void Api::setFollowTempo(bool value)
{
    if (m_followTempo == value)
        return;
    m_followTempo = value;
    Q_EMIT followTempoChanged();
}

void Api::tap_tempo()
{
    if (!m_tapClock.isValid())
        m_tapClock.start();
    TapTempo::tap(m_taps, m_tapClock.elapsed());
    if (const int tapped = TapTempo::tempoOf(m_taps))
        setTempo(tapped);
}

void Api::setIpText(const QVariant &value)
{
    const QString text = value.toString();
    if (m_ipText == text)
        return;
    m_ipText = text;
    Q_EMIT ipTextChanged();
    updateStartProblem();
}

void Api::setStyle(const QVariantList &value) { assignList(m_style, value, &Api::styleChanged); }
void Api::setLocation(const QVariantList &value) { assignList(m_location, value, &Api::locationChanged); }
void Api::setMidiOut(const QVariantList &value) { assignList(m_midiOut, value, &Api::midiOutChanged); }
void Api::setMidiIn(const QVariantList &value) { assignList(m_midiIn, value, &Api::midiInChanged); }
void Api::setPlayType(const QVariantList &value) { assignList(m_playType, value, &Api::playTypeChanged); }
void Api::setInstrument(const QVariantList &value) { assignList(m_instrument, value, &Api::instrumentChanged); }
void Api::setPlayInstrument(const QVariantList &value)
{
    assignList(m_playInstrument, value, &Api::playInstrumentChanged);
}

void Api::setStyleSelection(int v) { assignSelection(m_style, v, &Api::styleSelectionChanged); }
void Api::setLocationSelection(int v) { assignSelection(m_location, v, &Api::locationSelectionChanged); }
void Api::setMidiOutSelection(int v) { assignSelection(m_midiOut, v, &Api::midiOutSelectionChanged); }
void Api::setMidiInSelection(int v) { assignSelection(m_midiIn, v, &Api::midiInSelectionChanged); }
void Api::setPlayTypeSelection(int v) { assignSelection(m_playType, v, &Api::playTypeSelectionChanged); }
void Api::setInstrumentSelection(int v)
{
    assignSelection(m_instrument, v, &Api::instrumentSelectionChanged);
}
void Api::setPlayInstrumentSelection(int v)
{
    assignSelection(m_playInstrument, v, &Api::playInstrumentSelectionChanged);
}

void Api::writeStyleSelection(const QVariant &v)
{
    writeSelection("styleSelection", m_style, v, &Api::styleSelectionChanged);
}
void Api::writeLocationSelection(const QVariant &v)
{
    writeSelection("locationSelection", m_location, v, &Api::locationSelectionChanged);
}
void Api::writeMidiOutSelection(const QVariant &v)
{
    writeSelection("midiOutSelection", m_midiOut, v, &Api::midiOutSelectionChanged);
}
void Api::writeMidiInSelection(const QVariant &v)
{
    writeSelection("midiInSelection", m_midiIn, v, &Api::midiInSelectionChanged);
}
void Api::writePlayTypeSelection(const QVariant &v)
{
    writeSelection("playTypeSelection", m_playType, v, &Api::playTypeSelectionChanged);
}
void Api::writeInstrumentSelection(const QVariant &v)
{
    writeSelection("instrumentSelection", m_instrument, v, &Api::instrumentSelectionChanged);
}
void Api::writePlayInstrumentSelection(const QVariant &v)
{
    writeSelection("playInstrumentSelection", m_playInstrument, v, &Api::playInstrumentSelectionChanged);
}

void Api::set_MidiFile(const QString &url)
{
    if (m_midiFile == url)
        return;
    m_midiFile = QString(url).remove(QStringLiteral("file:///"), Qt::CaseSensitive);
    updateStartProblem();
}

void Api::updateStartProblem()
{
    QString problem = ::startProblem(
        {m_location, m_playType, m_midiOut, m_midiIn, m_instrument, m_playInstrument, m_style, m_ipText, m_midiFile});
    if (problem == m_startProblem)
        return;
    m_startProblem = std::move(problem);
    Q_EMIT startProblemChanged();
}

void Api::play()
{
    guarded("play", [this] {
        // Read first: while the switch is on, a store that cannot be read
        // fails every start.
        std::optional<CustomRules> rules;
        if (m_useCustomRules)
            rules = RuleStore::groupedRead(RuleStore::path());

        if (!m_playType.isSet())
            fail(QStringLiteral("no play type has been chosen"));
        if (m_playType.isNothing())
            return;
        const std::optional<QString> mode = m_playType.entry();
        if (!mode)
            fail(QStringLiteral("play type %1 is not one of the choices").arg(*m_playType.selection()));

        if (!m_location.isSet())
            fail(QStringLiteral("no location has been chosen"));
        // No test for -1 first: -1 names the last entry, "remote".
        const std::optional<QString> location = m_location.entry();
        if (!location)
            fail(QStringLiteral("location %1 is not one of the choices").arg(*m_location.selection()));

        if (*location == QLatin1String("remote"))
            startRemote(*mode, std::move(rules));
        else
            startLocal(*mode, std::move(rules));
    });
}

// Every failure here ends the start silently: the window only offers Play when
// startProblem() finds nothing lacking, and that follows these same checks.
void Api::startLocal(const QString &mode, std::optional<CustomRules> rules)
{
    Fuzzy::EngineArgs args;
    args.mode = mode.toStdString();
    const std::optional<QString> out = m_midiOut.chosen();
    if (mode == QLatin1String("live")) {
        const std::optional<QString> in = m_midiIn.chosen();
        if (!in || !out)
            return;
        args.in_port = in->toStdString();
    } else {
        if (!out || !m_midiFile)
            return;
        const QString path = MidiFile::startPath(*m_midiFile);
        if (!MidiFile::isStartable(path))
            return;
        args.file = path.toStdString();
    }
    args.out_port = out->toStdString();
    // The style the user chose; nothing chosen (unset or -1) plays the first
    // one, as a remote start does for -1.
    if (m_style.isSet() && !m_style.isNothing()) {
        const std::optional<QString> style = m_style.entry();
        if (!style)
            return;
        args.style = style->toStdString();
    }
    args.tempo = m_tempo;
    args.follow = m_followTempo;
    args.flags = m_flags;
    if (rules)
        args.custom_rules = toEngineRules(*rules);

    m_flags->at("stop").store(false);

    // The instrument option. A failure here comes after the flag was cleared.
    if (!m_playInstrument.isNothing()) {
        const std::optional<QString> option = m_playInstrument.entry();
        if (!option)
            return;
        if (*option == QLatin1String("yes")) {
            const std::optional<QString> port = m_instrument.chosen();
            if (!port)
                return;
            args.instrument_port = port->toStdString();
            args.play_instrument = "yes";
        }
    }

    // The window watches the latest accompaniment.
    auto feed = std::make_shared<Fuzzy::LiveFeed>();
    args.live = feed;

    // A thread that cannot be started ends the start silently too.
    try {
        m_latestAccompaniment = Accompaniment::start(m_engineFactory, std::move(args));
    } catch (const std::system_error &) {
        return;
    }
    m_live->setRemote(false);
    m_live->watch(std::move(feed));
}

void Api::startRemote(const QString &mode, std::optional<CustomRules> rules)
{
    Remote::StartRequest request;
    if (!m_ipText)
        fail(QStringLiteral("no remote address has been given"));
    request.address = *m_ipText;
    request.mode = mode;
    request.customRules = std::move(rules);

    if (!m_playInstrument.isSet())
        fail(QStringLiteral("the instrument option has not been chosen"));
    if (m_playInstrument.isNothing()) {
        request.playInstrument = QStringLiteral("no");
    } else {
        const std::optional<QString> option = m_playInstrument.entry();
        if (!option)
            fail(QStringLiteral("instrument option %1 is not one of the choices")
                     .arg(*m_playInstrument.selection()));
        request.playInstrument = *option;
    }

    if (!m_style.isSet())
        fail(QStringLiteral("no style has been chosen"));
    if (m_style.isNothing()) {
        request.style = QStringLiteral("NuJazz");
    } else {
        const std::optional<QString> style = m_style.entry();
        if (!style)
            fail(QStringLiteral("style %1 is not one of the choices").arg(*m_style.selection()));
        request.style = *style;
    }

    request.midiFile = m_midiFile;
    request.tempo = m_tempo;
    request.follow = m_followTempo;
    Remote::start(request);
    // Nothing comes back from the server: the window can only say that its
    // decisions are not shown.
    m_live->setRemote(true);
}

void Api::stop()
{
    guarded("stop", [this] {
        if (!m_location.isSet())
            fail(QStringLiteral("no location has been chosen"));
        const std::optional<QString> location = m_location.entry();
        if (!location)
            fail(QStringLiteral("location %1 is not one of the choices").arg(*m_location.selection()));
        if (*location == QLatin1String("local")) {
            m_flags->at("stop").store(true);
            return;
        }
        // Anything else, -1 included (it names "remote"), asks the server.
        if (!m_ipText)
            fail(QStringLiteral("no remote address has been given"));
        Remote::stop(*m_ipText);
        m_live->setRemote(false);
    });
}

void Api::add_rule()
{
    guarded("add_rule", [this] {
        if (m_ruleModel)
            m_ruleModel->reset();
        Vocabulary vocabulary = buildVocabulary();
        auto model = std::make_unique<RuleModel>(std::move(vocabulary.ante_and_terms),
                                                 std::move(vocabulary.cons_and_terms));
        // The control surface owns it; QML must never collect it.
        QQmlEngine::setObjectOwnership(model.get(), QQmlEngine::CppOwnership);
        std::unique_ptr<RuleModel> previous = std::move(m_ruleModel);
        m_ruleModel = std::move(model);
        Q_EMIT ruleModelChanged();
        // Bindings to the old model may still run in this event; it goes once
        // control is back in the event loop.
        if (previous) {
            m_retiredModels.erase(std::remove_if(m_retiredModels.begin(), m_retiredModels.end(),
                                                 [](const QPointer<RuleModel> &p) { return p.isNull(); }),
                                  m_retiredModels.end());
            m_retiredModels.emplace_back(previous.get());
            previous.release()->deleteLater();
        }
    });
}

void Api::forwardRowCommand(const char *operation, bool before, const QString &kind)
{
    guarded(operation, [&] {
        if (!m_ruleModel)
            fail(QStringLiteral("no rule is being edited; open the rule editor first"));
        if (before)
            m_ruleModel->appendRowBefore(kind);
        else
            m_ruleModel->appendRow(kind);
    });
}

void Api::add_condition() { forwardRowCommand("add_condition", false, RowKind::Condition); }
void Api::add_open_parentheses() { forwardRowCommand("add_open_parentheses", false, RowKind::OpenParentheses); }
void Api::add_open_parentheses_before()
{
    forwardRowCommand("add_open_parentheses_before", true, RowKind::OpenParentheses);
}
void Api::add_close_parentheses() { forwardRowCommand("add_close_parentheses", false, RowKind::CloseParentheses); }
void Api::add_not() { forwardRowCommand("add_not", false, RowKind::Not); }
void Api::add_not_before() { forwardRowCommand("add_not_before", true, RowKind::Not); }
