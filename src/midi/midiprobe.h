#pragma once

// Whether a MIDI system may be there, told without loading any MIDI library:
// the application looks before it loads its MIDI layer, so that a machine
// without one starts without it.

#include <string>

namespace Midi {

// Where jackd2 listens for clients: "/dev/shm/jack_<server>_<uid>_0", or
// without the uid for a promiscuous server, the server named by
// JACK_DEFAULT_SERVER and JACK_PROMISCUOUS_SERVER as libjack names it.
std::string jackServerSocket();

// Whether a JACK server's socket is there (see jackServerSocket()). A socket
// left behind by a server that died is there too.
bool jackServerSocketPresent();

// Whether the ALSA sequencer may open: false when neither its device nor the
// device that has the kernel load it is there.
bool alsaSequencerMayOpen();

// Why a MIDI system is not there, in the words of the port lists' problem,
// e.g. "Jack: no server running" and "ALSA: no sequencer (No such file or
// directory)"; `system` is the system's name as RtMidi shows it.
std::string noServerReason(const std::string &system);
std::string noSequencerReason(const std::string &system, const std::string &why);

// False only when surely none is there: no JACK server's socket, no
// PipeWire socket (PipeWire's libjack reaches its server that way) and no
// ALSA sequencer device (nor the device that has the kernel load it).
// `whyNot` then says so, per system.
bool systemMayBePresent(std::string &whyNot);

} // namespace Midi
