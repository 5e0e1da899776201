#include "soundrecorder.h"

#include <jack/midiport.h>

#include <cmath>
#include <stdexcept>

namespace JackTest {

SoundRecorder::SoundRecorder(const std::string &client, double seconds)
{
    jack_status_t status{};
    m_client = jack_client_open(client.c_str(), JackNoStartServer, &status);
    if (!m_client)
        throw std::runtime_error("cannot open the JACK client " + client + " (status " + std::to_string(status) + ")");
    m_levels.resize(static_cast<std::size_t>(seconds * jack_get_sample_rate(m_client)));
    m_notes.resize(100000);
    m_left = jack_port_register(m_client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    m_right = jack_port_register(m_client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    m_midi = jack_port_register(m_client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!m_left || !m_right || !m_midi || jack_set_process_callback(m_client, process, this) != 0
        || jack_set_xrun_callback(m_client, xrun, this) != 0 || jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        throw std::runtime_error("cannot set up the JACK client " + client);
    }
}

SoundRecorder::~SoundRecorder()
{
    jack_deactivate(m_client);
    jack_client_close(m_client);
}

bool SoundRecorder::connect(const std::string &from, const std::string &input)
{
    const std::string to = std::string(jack_get_client_name(m_client)) + ":" + input;
    return jack_connect(m_client, from.c_str(), to.c_str()) == 0;
}

namespace {

std::vector<std::string> taken(const char **all)
{
    std::vector<std::string> names;
    if (all) {
        for (const char **name = all; *name; ++name)
            names.emplace_back(*name);
        jack_free(all);
    }
    return names;
}

} // namespace

std::vector<std::string> SoundRecorder::connectionsOf(const std::string &port) const
{
    jack_port_t *found = jack_port_by_name(m_client, port.c_str());
    return found ? taken(jack_port_get_all_connections(m_client, found)) : std::vector<std::string>{};
}

std::vector<std::string> SoundRecorder::ports(const std::string &pattern) const
{
    return taken(jack_get_ports(m_client, pattern.c_str(), nullptr, 0));
}

std::uint32_t SoundRecorder::sampleRate() const
{
    return jack_get_sample_rate(m_client);
}

std::uint32_t SoundRecorder::period() const
{
    return jack_get_buffer_size(m_client);
}

std::int64_t SoundRecorder::now() const
{
    const std::int64_t start = m_start.load(std::memory_order_acquire);
    return std::int64_t(jack_frame_time(m_client)) - (start < 0 ? 0 : start);
}

std::vector<float> SoundRecorder::levels() const
{
    const std::size_t frames = m_frames.load(std::memory_order_acquire);
    return {m_levels.begin(), m_levels.begin() + std::ptrdiff_t(frames)};
}

std::vector<std::int64_t> SoundRecorder::noteOns() const
{
    const std::size_t count = m_noteCount.load(std::memory_order_acquire);
    return {m_notes.begin(), m_notes.begin() + std::ptrdiff_t(count)};
}

int SoundRecorder::process(jack_nframes_t frames, void *self)
{
    auto *recorder = static_cast<SoundRecorder *>(self);
    const std::int64_t cycle = jack_last_frame_time(recorder->m_client);
    std::int64_t start = recorder->m_start.load(std::memory_order_relaxed);
    if (start < 0) {
        start = cycle;
        recorder->m_start.store(start, std::memory_order_release);
    }
    const std::int64_t first = cycle - start;

    // Only this thread writes; readers see what the counts have published.
    const auto *left = static_cast<const float *>(jack_port_get_buffer(recorder->m_left, frames));
    const auto *right = static_cast<const float *>(jack_port_get_buffer(recorder->m_right, frames));
    std::size_t at = recorder->m_frames.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames; ++i) {
        const std::size_t frame = std::size_t(first) + i;
        if (frame >= recorder->m_levels.size())
            break;
        // Frames of a cycle lost in an xrun stay silent.
        for (; at < frame; ++at)
            recorder->m_levels[at] = 0;
        recorder->m_levels[frame] = 0.5f * (std::fabs(left[i]) + std::fabs(right[i]));
        at = frame + 1;
    }
    recorder->m_frames.store(at, std::memory_order_release);

    void *midi = jack_port_get_buffer(recorder->m_midi, frames);
    std::size_t notes = recorder->m_noteCount.load(std::memory_order_relaxed);
    const jack_nframes_t count = jack_midi_get_event_count(midi);
    for (jack_nframes_t i = 0; i < count && notes < recorder->m_notes.size(); ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) == 0 && event.size == 3 && event.buffer[0] == 0x99
            && event.buffer[2] > 0)
            recorder->m_notes[notes++] = first + event.time;
    }
    recorder->m_noteCount.store(notes, std::memory_order_release);
    return 0;
}

int SoundRecorder::xrun(void *self)
{
    static_cast<SoundRecorder *>(self)->m_xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

} // namespace JackTest
