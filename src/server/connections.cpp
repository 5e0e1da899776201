#include "connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Server {
namespace {

using Clock = std::chrono::steady_clock;

thread_local ConnectionState *t_connection = nullptr;

// Milliseconds left until `until`, for poll(); 0 once it has passed.
int millisUntil(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

bool waitFor(int fd, short events, Clock::time_point until)
{
    for (;;) {
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, millisUntil(until));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void numericName(const sockaddr_storage &address, std::string &host, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    host = text;
}

// A connection's socket as cpp-httplib reads it: every read waits at most
// until the request's deadline, the header is counted as it passes, and
// the bytes read ahead stay in the buffer for the next request.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string address, int port, const ConnectionLimits &limits, ConnectionState &state)
        : m_fd(fd), m_address(std::move(address)), m_port(port), m_limits(limits), m_state(state)
    {
    }

    // Waits up to `idle` for the next request; false when none comes.
    bool nextRequest(std::chrono::milliseconds idle)
    {
        if (m_begin == m_end && !waitFor(m_fd, POLLIN, Clock::now() + idle))
            return false;
        m_deadline = Clock::now() + m_deadline_length;
        m_inHeader = true;
        m_headerBytes = 0;
        m_lines = 0;
        m_lineLength = 0;
        m_lastWasCr = false;
        m_state = ConnectionState{m_state.overflow};
        return true;
    }

    void setDeadline(std::chrono::milliseconds length) { m_deadline_length = length; }

    bool is_readable() const override { return m_begin < m_end || waitFor(m_fd, POLLIN, m_deadline); }
    bool is_writable() const override { return waitFor(m_fd, POLLOUT, Clock::now() + m_limits.writeTimeout); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_begin == m_end && !fill())
            return -1;
        std::size_t n = std::min(size, m_end - m_begin);
        if (m_inHeader) {
            for (std::size_t i = 0; i < n && m_inHeader; ++i) {
                if (++m_headerBytes > m_limits.headerBytes) {
                    m_state.headerTooLarge = true;
                    return -1;
                }
                const char c = m_buffer[m_begin + i];
                if (c == '\n') {
                    const bool blank = m_lineLength == 0 || (m_lineLength == 1 && m_lastWasCr);
                    if (++m_lines > m_limits.headerLines) {
                        m_state.headerTooLarge = true;
                        return -1;
                    }
                    if (blank && m_lines > 1) {
                        m_inHeader = false;
                        n = i + 1; // the body is read on the next call, outside the header's count
                    }
                    m_lineLength = 0;
                } else {
                    ++m_lineLength;
                }
                m_lastWasCr = c == '\r';
            }
        }
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        std::size_t sent = 0;
        const Clock::time_point until = Clock::now() + m_limits.writeTimeout;
        while (sent < size) {
            const ssize_t n = ::send(m_fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(m_fd, POLLOUT, until))
                    return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_address;
        port = m_port;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            numericName(address, ip, port);
    }

    socket_t socket() const override { return m_fd; }

private:
    bool fill()
    {
        m_begin = m_end = 0;
        for (;;) {
            if (!waitFor(m_fd, POLLIN, m_deadline)) {
                m_state.deadlinePassed = Clock::now() >= m_deadline;
                return false;
            }
            const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (n > 0) {
                m_end = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    int m_fd;
    std::string m_address;
    int m_port;
    const ConnectionLimits &m_limits;
    ConnectionState &m_state;
    std::chrono::milliseconds m_deadline_length{20000};
    Clock::time_point m_deadline = Clock::now();
    char m_buffer[4096];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_inHeader = true;
    std::size_t m_headerBytes = 0;
    int m_lines = 0;
    std::size_t m_lineLength = 0;
    bool m_lastWasCr = false;
};

// What a connection that cannot be taken at all is told before it is closed.
void sayBusyAndClose(int fd)
{
    static const std::string body = "{\"error\":\"the server has too many connections\"}";
    static const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                                      "Connection: close\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // What the client sent and nobody read would make the close a reset,
    // which can discard the answer before the client reads it.
    char unread[4096];
    for (int i = 0; i < 16 && ::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace

ConnectionState *currentConnection()
{
    return t_connection;
}

Listener::Listener(std::vector<Network> allowed, ConnectionLimits limits)
    : m_allowed(std::move(allowed)), m_limits(limits)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

Listener::~Listener()
{
    stopListening();
    waitForConnections(std::chrono::milliseconds(1000));
    if (m_overflowThread.joinable())
        m_overflowThread.join();
    for (int fd : {m_listenFd, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

int Listener::bindTo(const std::string &host, int port, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "not a numeric address";
        return -1;
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const int yes = 1;
    const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
        && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
    const int problem = errno;
    ::freeaddrinfo(found);
    if (!bound) {
        error = std::strerror(problem);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    m_listenFd = fd;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    std::string name;
    int chosen = 0;
    numericName(address, name, chosen);
    return chosen;
}

bool Listener::run()
{
    if (m_listenFd < 0 || m_wake[0] < 0)
        return false;
    m_overflowThread = std::thread([this] { overflowLoop(); });
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // a connection that went away, or no descriptor left for now
        Peer peer;
        numericName(address, peer.address, peer.port);
        if (!m_allowed.empty() && !allowed(m_allowed, peer.address)) {
            ::close(fd);
            continue;
        }
        take(fd, peer);
    }
    stopListening();
    return true;
}

void Listener::take(int fd, const Peer &peer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping) {
        ::close(fd);
        return;
    }
    int &fromThere = m_perAddress[peer.address];
    if (m_open >= m_limits.total || fromThere >= m_limits.perAddress) {
        if (fromThere == 0)
            m_perAddress.erase(peer.address);
        if (m_overflow.size() + m_overflowWaiting >= m_limits.overflowQueue) {
            lock.unlock();
            sayBusyAndClose(fd);
            return;
        }
        m_fds.insert(fd);
        m_overflow.emplace_back(fd, peer);
        m_overflowReady.notify_one();
        return;
    }
    ++fromThere;
    ++m_open;
    m_fds.insert(fd);
    try {
        std::thread([this, fd, peer] {
            serve(fd, peer, false);
            release(fd, peer.address);
        }).detach();
    } catch (const std::system_error &) {
        lock.unlock();
        release(fd, peer.address);
    }
}

void Listener::release(int fd, const std::string &address)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_fds.erase(fd);
    ::close(fd);
    --m_open;
    if (--m_perAddress[address] <= 0)
        m_perAddress.erase(address);
    m_ended.notify_all();
}

void Listener::overflowLoop()
{
    // Connections over the caps wait here together, each watched for its
    // first bytes: one that begins "GET /stop " is served (a stop gets
    // through whoever holds the slots), any other is refused at once, and
    // one that says nothing within the overflow deadline is closed. A slow
    // one keeps none of the others waiting.
    static const std::string stopLine = "GET /stop ";
    struct Waiting {
        int fd;
        Peer peer;
        Clock::time_point until;
    };
    std::vector<Waiting> waiting;
    const auto drop = [this](int fd, bool sayBusy) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_fds.erase(fd);
        }
        if (sayBusy)
            sayBusyAndClose(fd);
        else
            ::close(fd);
    };
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (waiting.empty())
                m_overflowReady.wait(lock, [this] { return m_stopping || !m_overflow.empty(); });
            if (m_stopping) {
                for (const auto &queued : m_overflow)
                    waiting.push_back({queued.first, queued.second, Clock::now()});
                m_overflow.clear();
                lock.unlock();
                for (const Waiting &one : waiting)
                    drop(one.fd, false);
                return;
            }
            for (const auto &queued : m_overflow)
                waiting.push_back({queued.first, queued.second, Clock::now() + m_limits.overflowDeadline});
            m_overflow.clear();
            m_overflowWaiting = waiting.size();
        }
        std::vector<pollfd> fds;
        for (const Waiting &one : waiting)
            fds.push_back({one.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        std::vector<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const Waiting &one = waiting[i];
            if (fds[i].revents) {
                char start[16];
                const ssize_t n = ::recv(one.fd, start, stopLine.size(), MSG_PEEK | MSG_DONTWAIT);
                if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                    drop(one.fd, false);
                    continue;
                }
                const std::size_t have = n > 0 ? static_cast<std::size_t>(n) : 0;
                if (stopLine.compare(0, have, start, have) != 0) {
                    drop(one.fd, true);
                    continue;
                }
                if (have == stopLine.size()) {
                    serve(one.fd, one.peer, true);
                    drop(one.fd, false);
                    continue;
                }
            }
            if (Clock::now() >= one.until)
                drop(one.fd, true);
            else
                still.push_back(one);
        }
        waiting.swap(still);
    }
}

void Listener::serve(int fd, const Peer &peer, bool overflow)
{
    ConnectionState state;
    state.overflow = overflow;
    t_connection = &state;
    ConnectionStream stream(fd, peer.address, peer.port, m_limits, state);
    stream.setDeadline(overflow ? m_limits.overflowDeadline : m_limits.requestDeadline);
    const int requests = overflow ? 1 : m_limits.requestsPerConnection;
    for (int i = 0; i < requests; ++i) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                break;
        }
        if (!stream.nextRequest(i == 0 ? (overflow ? m_limits.overflowDeadline : m_limits.requestDeadline)
                                       : m_limits.keepAliveIdle))
            break;
        bool closed = false;
        const bool answered = process_request(stream, i + 1 == requests, closed, nullptr);
        if (!answered || closed || state.closeAfter)
            break;
    }
    t_connection = nullptr;
}

void Listener::stopListening()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopping) {
        m_stopping = true;
        if (m_wake[1] >= 0) {
            const char byte = 1;
            (void)::write(m_wake[1], &byte, 1);
        }
    }
    // A read or write that waits on a cut socket returns at once; the
    // descriptors stay open until their threads close them.
    for (int fd : m_fds)
        ::shutdown(fd, SHUT_RDWR);
    m_overflowReady.notify_all();
}

bool Listener::waitForConnections(std::chrono::milliseconds longest)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool ended = m_ended.wait_for(lock, longest, [this] { return m_open == 0; });
    return ended;
}

} // namespace Server
