#include "jackmidi.h"

#include "midi/messagering.h"
#include "midi/midiprobe.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Midi {
namespace {

// How long a closing port waits at most for the server to take what it was
// sent.
constexpr std::chrono::milliseconds LongestDrain{250};

// Trivially destructible, like every static a late engine thread may touch.
std::atomic<unsigned long> g_xruns{0};

int countXrun(void *)
{
    g_xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Clients of this process are opened one at a time: two engines starting at
// once asked the server for the same client name together, and on a busy
// machine the server now and then turned one of them away. (A std::mutex is
// trivially destructible here.)
std::mutex g_opening;
constexpr int OpenAttempts = 5;
constexpr std::chrono::milliseconds BetweenAttempts{20};

jack_client_t *openClient(const std::string &name)
{
    const std::lock_guard<std::mutex> lock(g_opening);
    for (int attempt = 1;; ++attempt) {
        jack_status_t status{};
        if (jack_client_t *client = jack_client_open(name.c_str(), JackNoStartServer, &status)) {
            jack_set_xrun_callback(client, &countXrun, nullptr);
            return client;
        }
        if (attempt == OpenAttempts)
            throw std::runtime_error("the JACK server does not answer");
        std::this_thread::sleep_for(BetweenAttempts);
    }
}

jack_port_t *registerPort(jack_client_t *client, const std::string &name, unsigned long flags)
{
    jack_port_t *port = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (!port) {
        jack_client_close(client);
        throw std::runtime_error("JACK refused the port \"" + name + "\"");
    }
    return port;
}

std::vector<std::string> midiPorts(jack_client_t *client, unsigned long flags)
{
    std::vector<std::string> names;
    if (const char **ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char **p = ports; *p; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

bool contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Counts the client's process cycles so that other threads can wait for
// some to pass.
class CycleCount {
public:
    void tick() { m_cycles.fetch_add(1, std::memory_order_release); }

    // Waits until `cycles` more have run, or `longest` has passed.
    void waitFor(unsigned long cycles, std::chrono::milliseconds longest) const
    {
        const unsigned long until = m_cycles.load(std::memory_order_acquire) + cycles;
        const auto deadline = std::chrono::steady_clock::now() + longest;
        while (m_cycles.load(std::memory_order_acquire) < until && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<unsigned long> m_cycles{0};
};

} // namespace

unsigned long jackXruns()
{
    return g_xruns.load(std::memory_order_relaxed);
}

struct JackMidiOutput::Impl {
    jack_client_t *client = nullptr;
    std::atomic<jack_port_t *> port{nullptr};
    MessageRing<2048> queue;
    CycleCount cycles;
    std::atomic<bool> sentAny{false};

    static int process(jack_nframes_t frames, void *arg)
    {
        auto *self = static_cast<Impl *>(arg);
        if (jack_port_t *port = self->port.load(std::memory_order_acquire)) {
            void *buffer = jack_port_get_buffer(port, frames);
            jack_midi_clear_buffer(buffer);
            ShortMessage message;
            // A message that does not fit this cycle's buffer waits for the next.
            while (self->queue.peek(message) && jack_midi_event_write(buffer, 0, message.bytes, message.size) == 0)
                self->queue.drop();
        }
        self->cycles.tick();
        return 0;
    }
};

JackMidiOutput::JackMidiOutput(const std::string &client, const std::string &port)
    : m(std::make_unique<Impl>())
{
    m->client = openClient(client);
    m->port = registerPort(m->client, port, JackPortIsOutput);
    jack_set_process_callback(m->client, &Impl::process, m.get());
    if (jack_activate(m->client) != 0) {
        jack_client_close(m->client);
        throw std::runtime_error("the JACK server did not start the client \"" + client + "\"");
    }
}

JackMidiOutput::~JackMidiOutput()
{
    // Everything queued goes into a cycle; one more cycle hands it to the
    // receivers (a server in asynchronous mode passes a client's output on
    // one cycle later), and one more is a margin for a late cycle.
    if (m->sentAny) {
        const auto deadline = std::chrono::steady_clock::now() + LongestDrain;
        while (!m->queue.empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m->cycles.waitFor(3, LongestDrain);
    }
    jack_deactivate(m->client);
    jack_client_close(m->client);
}

std::string JackMidiOutput::name() const
{
    return jack_port_name(m->port.load());
}

std::vector<std::string> JackMidiOutput::destinations() const
{
    return midiPorts(m->client, JackPortIsInput);
}

bool JackMidiOutput::connectTo(const std::string &destination)
{
    if (!contains(destinations(), destination))
        return false;
    const int rc = jack_connect(m->client, jack_port_name(m->port.load()), destination.c_str());
    if (rc != 0 && rc != EEXIST)
        return false;
    // A new connection carries messages from a later cycle on.
    m->cycles.waitFor(2, LongestDrain);
    return true;
}

bool JackMidiOutput::send(const unsigned char *bytes, std::size_t size)
{
    m->sentAny.store(true, std::memory_order_relaxed);
    return m->queue.push(bytes, size);
}

struct JackMidiInput::Impl {
    jack_client_t *client = nullptr;
    std::atomic<jack_port_t *> port{nullptr};
    Receiver receiver = nullptr;
    void *user = nullptr;
    CycleCount cycles;

    static int process(jack_nframes_t frames, void *arg)
    {
        auto *self = static_cast<Impl *>(arg);
        if (jack_port_t *port = self->port.load(std::memory_order_acquire)) {
            void *buffer = jack_port_get_buffer(port, frames);
            const jack_nframes_t count = jack_midi_get_event_count(buffer);
            for (jack_nframes_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) == 0 && event.size >= 1 && event.size <= 3)
                    self->receiver(event.buffer, event.size, self->user);
            }
        }
        self->cycles.tick();
        return 0;
    }
};

JackMidiInput::JackMidiInput(const std::string &client, const std::string &port, Receiver receiver, void *user)
    : m(std::make_unique<Impl>())
{
    if (!receiver)
        throw std::invalid_argument("a MIDI input needs a receiver");
    m->receiver = receiver;
    m->user = user;
    m->client = openClient(client);
    m->port = registerPort(m->client, port, JackPortIsInput);
    jack_set_process_callback(m->client, &Impl::process, m.get());
    if (jack_activate(m->client) != 0) {
        jack_client_close(m->client);
        throw std::runtime_error("the JACK server did not start the client \"" + client + "\"");
    }
}

JackMidiInput::~JackMidiInput()
{
    jack_deactivate(m->client);
    jack_client_close(m->client);
}

std::string JackMidiInput::name() const
{
    return jack_port_name(m->port.load());
}

std::vector<std::string> JackMidiInput::sources() const
{
    return midiPorts(m->client, JackPortIsOutput);
}

bool JackMidiInput::connectFrom(const std::string &source)
{
    if (!contains(sources(), source))
        return false;
    const int rc = jack_connect(m->client, source.c_str(), jack_port_name(m->port.load()));
    if (rc != 0 && rc != EEXIST)
        return false;
    // The server reorders its graph over the next cycles; what other
    // clients send meanwhile can be lost.
    m->cycles.waitFor(2, LongestDrain);
    return true;
}

namespace {

// The libjack this process uses is PipeWire's, which talks to PipeWire
// rather than to a server socket.
bool libjackIsPipeWire()
{
    Dl_info info{};
    void *open = dlsym(RTLD_DEFAULT, "jack_client_open");
    return open && dladdr(open, &info) && info.dli_fname && std::strstr(info.dli_fname, "pipewire");
}

} // namespace

bool jackServerMayRun()
{
    if (libjackIsPipeWire())
        return true;
    // A socket left behind by a server that died still says "may": opening
    // a client then tells.
    return jackServerSocketPresent();
}

} // namespace Midi
