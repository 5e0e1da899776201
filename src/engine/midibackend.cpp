#include "midibackend.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <iostream>
#include <mutex>

namespace Midi {
namespace {

std::atomic<RtMidi::Api> g_chosenApi{RtMidi::UNSPECIFIED};

void alsaQuiet(const char *, int, const char *, int, const char *, ...) {}
void jackQuiet(const char *) {}

// RtMidi reports warnings (and, once a callback is set, errors) through this
// callback instead of printing or throwing. Warnings are dropped; errors go to
// the error stream, since the caller cannot otherwise tell.
void rtMidiCallback(RtMidiError::Type type, const std::string &text, void *)
{
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING)
        return;
    std::cerr << "velloran: MIDI: " << text << std::endl;
}

bool jackServerAnswers()
{
    jack_status_t status{};
    jack_client_t *client = jack_client_open("velloran-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

// RtMidi prints its own error text before throwing when the ALSA sequencer is
// missing; open the sequencer directly first so that nothing is printed.
bool alsaSequencerOpens(std::string &why)
{
    snd_seq_t *seq = nullptr;
    const int rc = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (rc < 0) {
        why = snd_strerror(rc);
        return false;
    }
    snd_seq_close(seq);
    return true;
}

template<typename T>
std::unique_ptr<T> make(RtMidi::Api api, const std::string &clientName)
{
    auto midi = std::make_unique<T>(api, clientName);
    midi->setErrorCallback(&rtMidiCallback, nullptr);
    return midi;
}

std::vector<std::string> names(RtMidi &midi)
{
    std::vector<std::string> result;
    const unsigned count = midi.getPortCount();
    result.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        result.push_back(midi.getPortName(i));
    return result;
}

} // namespace

void silenceNativeChatter()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaQuiet);
        jack_set_error_function(&jackQuiet);
        jack_set_info_function(&jackQuiet);
    });
}

PortLists enumeratePorts()
{
    silenceNativeChatter();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);

    PortLists firstWorking;
    bool haveWorking = false;
    RtMidi::Api firstWorkingApi = RtMidi::UNSPECIFIED;
    std::string reasons;

    for (RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY)
            continue;
        const std::string apiName = RtMidi::getApiDisplayName(api);
        // RtMidi's JACK backend only warns when no server runs, and then
        // lists nothing; ask the server directly so the reason can be told.
        if (api == RtMidi::UNIX_JACK && !jackServerAnswers()) {
            reasons += (reasons.empty() ? "" : "; ") + apiName + ": no server running";
            continue;
        }
        std::string why;
        if (api == RtMidi::LINUX_ALSA && !alsaSequencerOpens(why)) {
            reasons += (reasons.empty() ? "" : "; ") + apiName + ": no sequencer (" + why + ")";
            continue;
        }
        try {
            auto out = make<RtMidiOut>(api, "Velloran");
            auto in = make<RtMidiIn>(api, "Velloran");
            PortLists lists{names(*out), names(*in), {}};
            if (!lists.outputs.empty() || !lists.inputs.empty()) {
                g_chosenApi = api;
                return lists;
            }
            if (!haveWorking) {
                haveWorking = true;
                firstWorking = std::move(lists);
                firstWorkingApi = api;
            }
        } catch (const RtMidiError &e) {
            reasons += (reasons.empty() ? "" : "; ") + apiName + ": " + e.getMessage();
        }
    }
    if (haveWorking) {
        g_chosenApi = firstWorkingApi;
        return firstWorking;
    }
    g_chosenApi = RtMidi::UNSPECIFIED;
    PortLists none;
    none.problem = "no MIDI system is available (" + (reasons.empty() ? std::string("none compiled in") : reasons)
        + "); the port lists are empty";
    return none;
}

RtMidi::Api chosenApi()
{
    return g_chosenApi.load();
}

std::unique_ptr<RtMidiOut> makeOutput(const std::string &clientName)
{
    silenceNativeChatter();
    return make<RtMidiOut>(chosenApi(), clientName);
}

std::unique_ptr<RtMidiIn> makeInput(const std::string &clientName)
{
    silenceNativeChatter();
    return make<RtMidiIn>(chosenApi(), clientName);
}

int findPort(RtMidi &midi, const std::string &name)
{
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (midi.getPortName(i) == name)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace Midi
