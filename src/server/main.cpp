// velloran-server: the accompaniment engine behind the window's "remote"
// location. It listens for POST /start and GET /stop and plays to the MIDI
// ports it was started with (see commandline.h and httpserver.h).

#include "commandline.h"
#include "conductor.h"
#include "httpserver.h"
#include "log.h"

#include "midi/midibackend.h"

#include <httplib.h>

#include <netdb.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Server::writeLine;

int listPorts()
{
    const Midi::PortLists lists = Midi::enumeratePorts();
    if (!lists.problem.empty()) {
        writeLine("no MIDI system: " + lists.problem);
        return 1;
    }
    const auto print = [](const char *title, const std::vector<std::string> &names) {
        std::cout << title << "\n";
        if (names.empty())
            std::cout << "  (none)\n";
        for (const std::string &name : names)
            std::cout << "  " << name << "\n";
    };
    print("MIDI output ports (for --out and --instrument):", lists.outputs);
    print("MIDI input ports (for --in):", lists.inputs);
    std::cout.flush();
    return 0;
}

std::string hostAndPort(const std::string &host, int port)
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

int main(int argc, char **argv)
{
    const Server::CommandLine line = Server::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.error.empty()) {
        writeLine(line.error + " (see velloran-server --help)");
        return 2;
    }
    if (line.action == Server::CommandLine::Action::Help) {
        std::cout << Server::usage();
        return 0;
    }

    // SIGINT and SIGTERM are taken by a thread of their own with sigwait, not
    // by a handler: blocked here, before any thread starts, so that every
    // thread (the HTTP pool, the engine, the MIDI system's) inherits the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    // A client that goes away mid-answer is no reason to end.
    signal(SIGPIPE, SIG_IGN);

    Midi::silenceNativeChatter();
    if (line.action == Server::CommandLine::Action::ListPorts)
        return listPorts();

    // The ports named on the command line must exist now: a typing error is
    // said at once, not at the first start.
    if (std::optional<std::string> missing = Server::missingPort(
            line.ports, true, true, Midi::enumeratePorts())) {
        writeLine(*missing + " (see velloran-server --list-ports)");
        return 2;
    }

    Server::Conductor conductor;
    httplib::Server http;
    Server::installRoutes(http, conductor, line.ports, [] { return Midi::enumeratePorts(); });

    // AI_NUMERICHOST: the address is numeric (parseCommandLine saw to it),
    // and no resolver is asked.
    int port = line.port;
    if (port == 0) {
        port = http.bind_to_any_port(line.host, AI_NUMERICHOST | AI_PASSIVE);
        if (port <= 0) {
            writeLine("cannot listen on " + hostAndPort(line.host, 0));
            return 1;
        }
    } else if (!http.bind_to_port(line.host, port, AI_NUMERICHOST | AI_PASSIVE)) {
        writeLine("cannot listen on " + hostAndPort(line.host, port) + " (in use, or not an address of this machine)");
        return 1;
    }

    std::atomic<bool> quitting{false};
    std::atomic<bool> listenEnded{false};
    std::thread signalWatch([&] {
        const timespec interval{0, 100 * 1000 * 1000};
        while (!listenEnded.load()) {
            const int caught = sigtimedwait(&quitSignals, nullptr, &interval);
            if (caught == SIGINT || caught == SIGTERM) {
                writeLine(std::string("stopping on ") + (caught == SIGINT ? "SIGINT" : "SIGTERM"));
                quitting = true;
                break;
            }
        }
        // stop() does nothing before the server runs: it is repeated until
        // the listening has ended.
        while (quitting && !listenEnded.load()) {
            http.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    writeLine("listening on " + hostAndPort(line.host, port) + ", drums to \"" + line.ports.out + "\"");
    const bool listened = http.listen_after_bind();
    listenEnded = true;
    signalWatch.join();

    // The accompaniment ends with its note-offs before the process does.
    const std::string stopped = conductor.stop();
    if (!stopped.empty())
        writeLine("stopped the " + stopped + " accompaniment");
    if (!quitting && !listened) {
        writeLine("listening failed");
        return 1;
    }
    return 0;
}
