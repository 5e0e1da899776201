#pragma once

// The server's connections, taken by the server itself and handed to
// cpp-httplib one request at a time: cpp-httplib reads, routes and answers a
// request from a stream, and this class owns the sockets around that.
// - Each connection has a thread of its own, up to TotalConnections at once
//   and PerAddressConnections from one peer address; a peer outside --allow
//   is cut off at once.
// - Each request must arrive whole within RequestDeadline, however slowly
//   its bytes trickle in; its header within HeaderBytes and HeaderLines.
// - A connection over the caps waits, with up to OverflowQueue others, on
//   one overflow thread that watches them all: one that begins with
//   "GET /stop " is answered, any other refused (503), and one that says
//   nothing for the overflow deadline closed; so a stop is answered while
//   every slot is held by a slow client.
// - Requests sent one after another on a connection without waiting
//   (pipelined) are answered in order: what was read past one request stays
//   for the next.
// - stop() ends the listening and cuts every connection at once.

#include "access.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Server {

struct ConnectionLimits {
    int total = 32;
    int perAddress = 16;
    std::chrono::milliseconds requestDeadline{20000};
    std::chrono::milliseconds keepAliveIdle{5000}; // the wait for a connection's next request
    std::chrono::milliseconds writeTimeout{5000};  // a client that takes no answer
    std::size_t headerBytes = 16 * 1024;           // the request line and the header lines
    int headerLines = 64;
    int requestsPerConnection = 100;
    std::chrono::milliseconds overflowDeadline{1000};
    std::size_t overflowQueue = 64; // over-cap connections waiting; beyond, one is refused at once
};

// What the request being answered on this thread came on.
struct ConnectionState {
    bool overflow = false;       // over the caps: only GET /stop is taken
    bool headerTooLarge = false; // its header passed a limit
    bool deadlinePassed = false; // it did not arrive in time
    bool closeAfter = false;     // its answer closes the connection
};
// The state of the connection this thread serves; nullptr outside one.
ConnectionState *currentConnection();

class Listener : public httplib::Server {
public:
    Listener(std::vector<Network> allowed, ConnectionLimits limits = {});
    ~Listener() override;

    // Binds a listening socket on the numeric `host` and `port` (0: one the
    // system chooses); the port, or -1 with `error` set.
    int bindTo(const std::string &host, int port, std::string &error);

    // Takes connections until stop(); false when it cannot listen.
    bool run();

    // From any thread: run() returns, and every connection is cut.
    void stopListening();

    // Waits until every connection's thread has ended, at most `longest`;
    // false when some still run.
    bool waitForConnections(std::chrono::milliseconds longest);

private:
    struct Peer {
        std::string address;
        int port = 0;
    };
    void take(int fd, const Peer &peer);
    void serve(int fd, const Peer &peer, bool overflow);
    void overflowLoop();
    void release(int fd, const std::string &address);

    std::vector<Network> m_allowed;
    ConnectionLimits m_limits;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};

    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_stopping = false;
    int m_open = 0;                       // connection threads running (the overflow one not counted)
    std::map<std::string, int> m_perAddress;
    std::set<int> m_fds;                  // every connection's socket, to cut them at a stop
    std::deque<std::pair<int, Peer>> m_overflow; // handed to the overflow thread
    std::size_t m_overflowWaiting = 0;           // the overflow thread's, as it last said
    std::condition_variable m_overflowReady;
    std::thread m_overflowThread;
};

} // namespace Server
