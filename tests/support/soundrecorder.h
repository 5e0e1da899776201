#pragma once

// A JACK client of a test's own that records sound and MIDI on one clock:
// two audio inputs ("left", "right") and a MIDI input ("midi"). Every frame's
// level and every drum note-on (channel 10) is kept with its frame, counted
// from the first cycle recorded, so that a test can set the sound a
// synthesizer made against the notes it was sent. Plain C++ on libjack.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace JackTest {

class SoundRecorder {
public:
    // Opens and activates client `client` on the JACK server of the
    // environment, room for `seconds` of sound; throws std::runtime_error
    // when the server cannot be reached.
    SoundRecorder(const std::string &client, double seconds);
    ~SoundRecorder();
    SoundRecorder(const SoundRecorder &) = delete;
    SoundRecorder &operator=(const SoundRecorder &) = delete;

    // Connects `from` to one of this client's inputs ("left", "right",
    // "midi"); false when JACK refused.
    bool connect(const std::string &from, const std::string &input);
    // Every port connected to `port`.
    std::vector<std::string> connectionsOf(const std::string &port) const;
    // The ports on the server whose names match the regular expression.
    std::vector<std::string> ports(const std::string &pattern) const;

    std::uint32_t sampleRate() const;
    std::uint32_t period() const;
    std::uint32_t xruns() const { return m_xruns.load(std::memory_order_relaxed); }
    // The frame the server is at now, counted as the recording counts.
    std::int64_t now() const;

    // So far: each frame's level (the mean of the two channels' magnitudes)
    // and the frames of the drum note-ons.
    std::vector<float> levels() const;
    std::vector<std::int64_t> noteOns() const;

private:
    static int process(jack_nframes_t frames, void *self);
    static int xrun(void *self);

    jack_client_t *m_client = nullptr;
    jack_port_t *m_left = nullptr;
    jack_port_t *m_right = nullptr;
    jack_port_t *m_midi = nullptr;
    std::vector<float> m_levels;
    std::vector<std::int64_t> m_notes;
    std::atomic<std::size_t> m_frames{0};
    std::atomic<std::size_t> m_noteCount{0};
    std::atomic<std::int64_t> m_start{-1};
    std::atomic<std::uint32_t> m_xruns{0};
};

} // namespace JackTest
