#include "midiprobe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Midi {
namespace {

bool isSocket(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool pipeWireMayRun()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    const char *remote = std::getenv("PIPEWIRE_REMOTE");
    return isSocket(std::string(runtime) + "/" + (remote && *remote ? remote : "pipewire-0"));
}

} // namespace

bool alsaSequencerMayOpen()
{
    return access("/dev/snd/seq", F_OK) == 0 || access("/dev/aloadSEQ", F_OK) == 0;
}

std::string jackServerSocket()
{
    const char *server = std::getenv("JACK_DEFAULT_SERVER");
    std::string name = server && *server ? server : "default";
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    std::string path = "/dev/shm/jack_" + name + "_";
    if (!std::getenv("JACK_PROMISCUOUS_SERVER"))
        path += std::to_string(getuid()) + "_";
    return path + "0";
}

bool jackServerSocketPresent()
{
    return isSocket(jackServerSocket());
}

std::string noServerReason(const std::string &system)
{
    return system + ": no server running";
}

std::string noSequencerReason(const std::string &system, const std::string &why)
{
    return system + ": no sequencer (" + why + ")";
}

bool systemMayBePresent(std::string &whyNot)
{
    if (alsaSequencerMayOpen() || jackServerSocketPresent() || pipeWireMayRun())
        return true;
    // As the MIDI layer itself would put it, in RtMidi's order of systems.
    whyNot = noSequencerReason("ALSA", std::strerror(ENOENT)) + "; " + noServerReason("Jack");
    return false;
}

} // namespace Midi
