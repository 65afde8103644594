/*
 * Replaces httplib's accepting and request reading with an epoll loop on one thread and a fixed
 * pool of worker threads. The Loop accepts connections and peeks at their bytes without consuming
 * them until examineRequest calls the request complete or refused. It also enforces deadlines,
 * byte limits and a connection cap derived from the open-file limit. Refused connections get a
 * short answer and are drained for a while before closing. Complete connections are handed to
 * Workers, which own each socket until a worker runs httplib's process_request over a
 * GuardedStream bounded by an answer deadline, one request per connection. stop() closes the
 * listener, waits up to the grace period for unfinished requests and busy workers, then cuts the
 * remaining answers with shutdown and joins every thread.
 */
#include "fwserver/GuardedHttpServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Varnel::Server
{
namespace
{
using Clock = std::chrono::steady_clock;

// This is the epoll_wait time-out and so the longest gap between deadline checks; a deadline can
// fire up to about a tick late. It is also the least time accepting stays paused.
constexpr auto tick = std::chrono::milliseconds(50);
// Bounds the accepts made for one listener event, so a flood of arrivals cannot starve the
// examination of connections already open.
constexpr std::size_t acceptsPerTick = 256;
// Descriptors held back from the connection cap, along with one per worker.
constexpr std::size_t reservedFiles = 64; // the database, the repository, standard streams
// A refusal, a firmware file and the peer's window fit in these, so that a
// client that never reads holds neither the loop nor a worker.
constexpr int receiveBufferBytes = 256 * 1024;
constexpr int sendBufferBytes = 1024 * 1024;
// Sent once to a client that asked for 100-continue, so that it goes on to send the body the loop
// needs before the request counts as complete.
constexpr std::string_view continueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// A move-only owner of a descriptor. -1 means none, and reset closes whatever is held.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor)
        : fd(descriptor)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

const char* reasonPhrase(int status)
{
    // Covers only the statuses the loop refuses with itself; any other status is labelled "Error".
    switch (status)
    {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// Laid out as httplib lays out its own answers.
std::string refusalAnswer(int status, std::string_view text)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status)
           + "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size())
           + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(text);
}

// A small answer on a fresh connection fits the send buffer; what does not
// fit is dropped rather than waited for.
void sendWithoutWaiting(int socket, std::string_view bytes)
{
    (void)::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void setReceiveLowWater(int socket, std::size_t bytes)
{
    // SO_RCVLOWAT keeps epoll from reporting a socket readable until that many bytes are queued.
    // The value is clamped to 1 GiB so the cast to int cannot overflow. A failure is ignored, and
    // the loop then simply wakes more often.
    const int value = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
    (void)::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value));
}

// Accepted sockets start non-blocking for the loop. serveConnection clears the flag before httplib
// reads, since GuardedStream polls before every recv and send.
bool setNonBlocking(int socket, bool on)
{
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(socket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// Errors are ignored, and the kernel may adjust the sizes it was asked for.
void setBufferSizes(int socket)
{
    (void)::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    (void)::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof(sendBufferBytes));
}

// As many connections as the open-file limit leaves room for, next to the
// workers' copies and the server's own files.
std::size_t connectionCap(const GuardLimits& limits)
{
    rlimit files{};
    // An unreadable or unlimited file limit leaves the configured maxConnections as the cap.
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return limits.maxConnections;
    const auto available = static_cast<std::size_t>(files.rlim_cur);
    const auto reserved = reservedFiles + limits.workers;
    // For example, with a limit of 1024 and 8 workers, reserved is 72 and 1024 > 144, so room is
    // 952. With a limit of 100, reserved is 72 and 100 is not above 144, so room is 50. The cap is
    // never below 1.
    const auto room = available > 2 * reserved ? available - reserved : available / 2;
    return std::max<std::size_t>(1, std::min(limits.maxConnections, room));
}

// The connection as httplib reads and writes it: every wait ends at the
// answer's deadline as well as at httplib's own time-outs, so no client
// holds a worker for longer, however it trickles.
class GuardedStream : public httplib::Stream
{
public:
    // The deadline is absolute and shared by every read and write of this answer, while the two
    // time-outs bound each single wait.
    GuardedStream(int socket, Clock::time_point answerDeadline, std::chrono::microseconds readTimeout,
                  std::chrono::microseconds writeTimeout)
        : fd(socket)
        , deadline(answerDeadline)
        , readWait(readTimeout)
        , writeWait(writeTimeout)
    {
    }

    bool is_readable() const override { return waitFor(POLLIN, readWait); }

    // Like httplib's own: a peer that has closed its side takes no answer.
    bool is_writable() const override { return waitFor(POLLOUT, writeWait) && peerIsOpen(); }

    // Reads through a 4 KiB buffer so httplib's many small reads of the head do not each become a
    // recv. Buffered bytes are returned first without waiting. For example, asking for 10 bytes
    // when recv brings 300 returns 10 and keeps 290 for later calls. A read at least as large as
    // the buffer goes straight to the socket.
    ssize_t read(char* ptr, std::size_t size) override
    {
        if (offset < filled)
        {
            const auto count = std::min(size, filled - offset);
            std::copy_n(buffer.data() + offset, count, ptr);
            offset += count;
            return static_cast<ssize_t>(count);
        }
        // A time-out or a passed deadline returns -1, which makes the read fail.
        if (!is_readable())
            return -1;
        if (size >= buffer.size())
            return receive(ptr, size);
        const auto got = receive(buffer.data(), buffer.size());
        if (got <= 0)
            return got;
        filled = static_cast<std::size_t>(got);
        offset = std::min(size, filled);
        std::copy_n(buffer.data(), offset, ptr);
        return static_cast<ssize_t>(offset);
    }

    // A single send per call, which may send fewer than size bytes. EINTR is retried, and
    // MSG_NOSIGNAL makes a closed peer give EPIPE rather than SIGPIPE.
    ssize_t write(const char* ptr, std::size_t size) override
    {
        if (!is_writable())
            return -1;
        for (;;)
        {
            const auto sent = ::send(fd, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0 || errno != EINTR)
                return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return fd; }

private:
    // Each poll waits the lesser of the time-out and the time left to the deadline, rounded up to
    // whole milliseconds so a sub-millisecond remainder does not poll with 0 and spin. For
    // example, a 5 s time-out with the deadline 1.2 s away polls for 1200 ms. EINTR recomputes the
    // time left.
    bool waitFor(short event, std::chrono::microseconds timeout) const
    {
        for (;;)
        {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            const auto left = std::min<Clock::duration>(timeout, deadline - now);
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd watched{ fd, event, 0 };
            const int ready = ::poll(&watched, 1, static_cast<int>(milliseconds));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }

    // No pending input means the peer is open. With input pending, recv returning 0 means the peer
    // sent its end, and an error also counts as closed.
    bool peerIsOpen() const
    {
        pollfd watched{ fd, POLLIN, 0 };
        if (::poll(&watched, 1, 0) == 0)
            return true;
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    ssize_t receive(char* ptr, std::size_t size)
    {
        for (;;)
        {
            const auto got = ::recv(fd, ptr, size, 0);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    // Leaves ip and port unchanged when either query fails. The lookup is numeric only, so it
    // never waits on name resolution.
    template <typename Query>
    void address(Query query, std::string& ip, int& port) const
    {
        sockaddr_storage storage{};
        socklen_t length = sizeof(storage);
        auto* generic = reinterpret_cast<sockaddr*>(&storage);
        if (query(fd, generic, &length) != 0)
            return;
        std::array<char, NI_MAXHOST> host{};
        std::array<char, NI_MAXSERV> service{};
        if (::getnameinfo(generic, length, host.data(), host.size(), service.data(), service.size(),
                          NI_NUMERICHOST | NI_NUMERICSERV)
            != 0)
            return;
        ip = host.data();
        port = std::atoi(service.data());
    }

    int fd;
    Clock::time_point deadline;
    std::chrono::microseconds readWait;
    std::chrono::microseconds writeWait;
    std::array<char, 4096> buffer{};
    std::size_t offset = 0;
    std::size_t filled = 0;
};
} // namespace

// Connections whose request is complete, waiting for or being answered by a
// worker. A socket is closed only once it has left this list, so cutting the
// ones left at the end never hits a number already reused.
class GuardedHttpServer::Workers
{
public:
    // The threads start at once and wait in next() until work arrives or finish() is called.
    Workers(GuardedHttpServer& owner, std::size_t count)
        : server(owner)
    {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([this] { run(); });
    }

    ~Workers() { finish(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // The queue entry and the ownership entry are added under one lock, so cutAll sees a socket as
    // soon as it is queued. The descriptor number is a unique key because the socket stays open
    // until done() erases it.
    void hand(UniqueFd socket, Clock::time_point deadline)
    {
        {
            const std::lock_guard lock(mutex);
            const int number = socket.get();
            queue.push_back({ number, deadline });
            served.emplace(number, Served{ std::move(socket), false });
        }
        ready.notify_one();
    }

    // Counts both queued connections and those being answered. The loop uses it for the connection
    // cap, and stop() uses it for its wait.
    std::size_t busy() const
    {
        const std::lock_guard lock(mutex);
        return served.size();
    }

    // Ends the waits of every answer under way.
    void cutAll()
    {
        // Uses shutdown rather than close, so a worker blocked in poll or recv returns at once
        // while the number stays owned. That way it cannot be reused before done() closes it.
        const std::lock_guard lock(mutex);
        for (auto& [number, connection] : served)
        {
            if (!connection.cut)
                ::shutdown(number, SHUT_RDWR);
            connection.cut = true;
        }
    }

    // Answers what is queued, then ends every thread.
    void finish()
    {
        {
            const std::lock_guard lock(mutex);
            finishing = true;
        }
        ready.notify_all();
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }

private:
    struct Job
    {
        int socket;
        Clock::time_point deadline;
    };

    struct Served
    {
        UniqueFd socket;
        bool cut = false;
    };

    std::optional<Job> next()
    {
        std::unique_lock lock(mutex);
        // The wait ends on finish or on work, and queued work is taken even while finishing.
        ready.wait(lock, [this] { return finishing || !queue.empty(); });
        if (queue.empty())
            return std::nullopt;
        const auto job = queue.front();
        queue.pop_front();
        return job;
    }

    // Erasing the entry closes the socket through its UniqueFd.
    void done(int number)
    {
        const std::lock_guard lock(mutex);
        served.erase(number);
    }

    // A connection cut while it waited in the queue could still be read,
    // but never answered: its request is not carried out.
    bool wasCut(int number) const
    {
        const std::lock_guard lock(mutex);
        const auto found = served.find(number);
        return found == served.end() || found->second.cut;
    }

    void run()
    {
        while (const auto job = next())
        {
            if (!wasCut(job->socket))
                server.serveConnection(job->socket, job->deadline);
            done(job->socket);
        }
    }

    GuardedHttpServer& server;
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> queue;
    std::unordered_map<int, Served> served;
    bool finishing = false;
    std::vector<std::thread> threads;
};

// The front door: accepts, waits for each whole request without reading it,
// refuses what breaks a limit and hands the rest to the workers.
class GuardedHttpServer::Loop
{
public:
    // The capacity is computed once here. scratch is sized for a head, a body and chunk framing at
    // their limits plus a small margin, so a single peek can see a whole request that is at its
    // limits.
    Loop(const GuardLimits& guardLimits, Workers& handTo, UniqueFd listeningSocket)
        : limits(guardLimits)
        , workers(handTo)
        , listener(std::move(listeningSocket))
        , capacity(connectionCap(guardLimits))
        , scratch(guardLimits.request.headBytes + guardLimits.request.bodyBytes + guardLimits.request.chunkFramingBytes
                  + 64)
    {
    }

    ~Loop() { end(); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // The eventfd lets other threads wake epoll_wait for draining and ending. If setup fails, no
    // thread is started and GuardedHttpServer::start discards the loop.
    bool start(std::string& error)
    {
        events = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!events.valid() || !wake.valid() || !watch(wake.get()) || !watch(listener.get()))
        {
            error = "cannot wait for connections";
            return false;
        }
        thread = std::thread([this] { run(); });
        return true;
    }

    // Only the loop thread touches the listener and the epoll set, so it closes the listener
    // itself on its next round.
    void beginDraining()
    {
        draining = true;
        poke();
    }

    // Connections whose request is still coming in.
    std::size_t unfinished() const { return waiting; }

    // Closes every connection still examined or lingering. Connections already handed to the
    // workers are unaffected.
    void end()
    {
        ending = true;
        poke();
        if (thread.joinable())
            thread.join();
    }

private:
    // examined sums the bytes seen over all peeks, and drained counts the bytes discarded while
    // lingering. The deadline is first the request deadline, then the end of lingering.
    struct Connection
    {
        UniqueFd socket;
        Clock::time_point arrived;
        Clock::time_point deadline;
        std::size_t examined = 0;
        std::size_t drained = 0;
        bool lingering = false;
        bool continueSent = false;
        std::uint32_t tag = 0;
    };

    // The tag tells a connection from an earlier one that had its number
    // and was closed earlier in the same round of events.
    bool watch(int descriptor, std::uint32_t tag = 0)
    {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        // The tag goes in the high 32 bits and the descriptor in the low 32. For example,
        // descriptor 7 with tag 3 gives 0x0000000300000007. The listener and the wake descriptor
        // use tag 0.
        event.data.u64 = (static_cast<std::uint64_t>(tag) << 32) | static_cast<std::uint32_t>(descriptor);
        return ::epoll_ctl(events.get(), EPOLL_CTL_ADD, descriptor, &event) == 0;
    }

    void unwatch(int descriptor) { (void)::epoll_ctl(events.get(), EPOLL_CTL_DEL, descriptor, nullptr); }

    void poke()
    {
        // Adds one to the eventfd counter, which makes the wake descriptor readable and ends
        // epoll_wait.
        const std::uint64_t one = 1;
        (void)::write(wake.get(), &one, sizeof(one));
    }

    void run()
    {
        std::array<epoll_event, 64> ready{};
        while (!ending)
        {
            const int count = ::epoll_wait(events.get(), ready.data(), static_cast<int>(ready.size()),
                                           static_cast<int>(tick.count()));
            for (int i = 0; i < count; ++i)
                handle(ready[static_cast<std::size_t>(i)]);
            const auto now = Clock::now();
            // Checked every round, so a beginDraining from another thread takes effect within a
            // tick.
            if (draining && listener.valid())
                closeListener();
            expire(now);
            resumeAccepting(now);
        }
        // After ending, erasing the remaining connections closes their sockets. The listener stays
        // open until the Loop is destroyed.
        for (auto& [number, connection] : connections)
            unwatch(number);
        connections.clear();
        waiting = 0;
    }

    void handle(const epoll_event& event)
    {
        const auto descriptor = static_cast<int>(event.data.u64 & 0xffffffffu);
        const auto tag = static_cast<std::uint32_t>(event.data.u64 >> 32);
        if (descriptor == wake.get())
        {
            std::uint64_t count = 0;
            (void)::read(wake.get(), &count, sizeof(count));
            return;
        }
        if (descriptor == listener.get())
            return acceptArrivals();
        const auto found = connections.find(descriptor);
        // Drops events meant for a connection whose number has since been closed and reused within
        // the same batch.
        if (found == connections.end() || found->second.tag != tag)
            return;
        if (found->second.lingering)
            return drain(found->second);
        examine(found->second, event.events);
    }

    void acceptArrivals()
    {
        for (std::size_t i = 0; i < acceptsPerTick && listener.valid(); ++i)
        {
            // Connections still being examined and those held by workers both count against the
            // cap. Only the loop's own connections can be evicted. When it has none, the listener
            // stays unwatched for a tick, and new arrivals wait in the kernel's backlog.
            if (connections.size() + workers.busy() >= capacity && !evictOldest())
                return pauseAccepting();
            const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0)
            {
                admit(UniqueFd(accepted));
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of files or memory: make room, or wait a tick.
            if (!evictOldest())
                return pauseAccepting();
        }
    }

    void admit(UniqueFd socket)
    {
        const int number = socket.get();
        // The tag wraps from the largest value back to 1, skipping 0, so a connection never shares
        // the tag of the listener or the wake descriptor.
        nextTag = nextTag == std::numeric_limits<std::uint32_t>::max() ? 1 : nextTag + 1;
        // If the socket cannot be watched, it closes as the UniqueFd goes out of scope, and it is
        // never counted.
        if (!watch(number, nextTag))
            return;
        const auto now = Clock::now();
        Connection connection;
        connection.tag = nextTag;
        connection.socket = std::move(socket);
        connection.arrived = now;
        connection.deadline = now + limits.requestDeadline;
        connections.emplace(number, std::move(connection));
        ++waiting;
    }

    void pauseAccepting()
    {
        if (acceptPaused || !listener.valid())
            return;
        unwatch(listener.get());
        acceptPaused = true;
        pausedAt = Clock::now();
    }

    void resumeAccepting(Clock::time_point now)
    {
        // Accepting resumes only after at least one tick of pause, giving workers and evictions
        // time to free room.
        if (!acceptPaused || !listener.valid() || now - pausedAt < tick)
            return;
        if (watch(listener.get()))
            acceptPaused = false;
    }

    void closeListener()
    {
        // A paused listener has already been unwatched. Resetting it closes the socket, so the
        // kernel turns new connections away.
        if (!acceptPaused)
            unwatch(listener.get());
        listener.reset();
    }

    // Peeks at everything received so far; the bytes stay for httplib.
    void examine(Connection& connection, std::uint32_t flags)
    {
        const int number = connection.socket.get();
        // Nothing is consumed, so each peek sees every byte from the start of the request. Because
        // examined sums these peeks, a request that trickles in grows it quadratically; for
        // example, wakes seeing 100, 200 and 300 bytes add 600. A result of 0 means the peer
        // closed before its request was complete.
        const auto got = ::recv(number, scratch.data(), scratch.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got == 0)
            return close(number);
        if (got < 0)
        {
            // EAGAIN with no hang-up flag is a spurious wake, and the connection keeps waiting.
            if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && (flags & (EPOLLHUP | EPOLLERR)) == 0)
                return;
            return close(number);
        }
        const auto received = static_cast<std::size_t>(got);
        connection.examined += received;
        if (connection.examined > limits.examinedBytes)
            return refuse(connection, 400, "request arrives in too many pieces\n");

        // Judged on the whole peeked prefix, which can be no larger than scratch.
        const auto verdict = examineRequest(std::string_view(scratch.data(), received), limits.request);
        if (verdict.framing == Framing::refused)
            return refuse(connection, verdict.status, verdict.reason);
        if (verdict.framing == Framing::complete)
            return handOver(number);
        // The peer has finished sending: the rest will never come.
        if ((flags & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0)
            return close(number);
        if (verdict.wantsContinue && !connection.continueSent)
        {
            sendWithoutWaiting(number, continueAnswer);
            connection.continueSent = true;
        }
        // Not woken again before more has come, or all that is known to be needed.
        setReceiveLowWater(number, std::max(verdict.requestBytes, received + 1));
    }

    void handOver(int number)
    {
        const auto found = connections.find(number);
        // The socket leaves the epoll set before its ownership moves. The low-water mark is reset
        // to 1 so that it no longer holds back the worker's polls. The answer deadline starts
        // here, so time spent in the queue counts against it.
        unwatch(number);
        setReceiveLowWater(number, 1);
        auto socket = std::move(found->second.socket);
        connections.erase(found);
        --waiting;
        workers.hand(std::move(socket), Clock::now() + limits.answerDeadline);
    }

    // Answers, ends the sending side and reads on for a while, dropping what
    // comes: closing with unread bytes would reset the connection and could
    // take the answer with it.
    void refuse(Connection& connection, int status, const char* reason)
    {
        // waiting drops here because a lingering connection no longer counts as unfinished.
        // close() checks the lingering flag so it does not decrement a second time. SHUT_WR sends
        // the end of the answer while reading stays possible.
        const int number = connection.socket.get();
        sendWithoutWaiting(number, refusalAnswer(status, reason));
        ::shutdown(number, SHUT_WR);
        setReceiveLowWater(number, 1);
        connection.lingering = true;
        connection.deadline = Clock::now() + limits.lingerTime;
        --waiting;
        drain(connection);
    }

    void drain(Connection& connection)
    {
        // Reads and discards until EAGAIN. It closes on the peer's end, on an error, or once more
        // than lingerBytes have been discarded.
        const int number = connection.socket.get();
        for (;;)
        {
            const auto got = ::recv(number, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (got > 0)
            {
                connection.drained += static_cast<std::size_t>(got);
                if (connection.drained > limits.lingerBytes)
                    return close(number);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got < 0 && errno == EINTR)
                continue;
            return close(number);
        }
    }

    void expire(Clock::time_point now)
    {
        // Overdue numbers are collected first because refuse can end in close, which erases from
        // the map being iterated. A waiting connection that times out gets 408 and starts
        // lingering; a lingering one past its deadline is closed.
        std::vector<int> overdue;
        for (const auto& [number, connection] : connections)
            if (connection.deadline <= now)
                overdue.push_back(number);
        for (const int number : overdue)
        {
            auto& connection = connections.at(number);
            if (connection.lingering)
                close(number);
            else
                refuse(connection, 408, "request timeout\n");
        }
    }

    // Makes room for a new arrival: a lingering connection if there is one,
    // else the one waiting longest for its request.
    bool evictOldest()
    {
        // Prefers any lingering connection, then the earliest arrival within the same class. It
        // returns false when the loop holds no connections, since connections owned by workers are
        // never evicted.
        auto chosen = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
        {
            if (chosen == connections.end() || (it->second.lingering && !chosen->second.lingering)
                || (it->second.lingering == chosen->second.lingering && it->second.arrived < chosen->second.arrived))
                chosen = it;
        }
        if (chosen == connections.end())
            return false;
        close(chosen->first);
        return true;
    }

    void close(int number)
    {
        const auto found = connections.find(number);
        if (found == connections.end())
            return;
        // The socket leaves the epoll set before the erase closes it through its UniqueFd.
        unwatch(number);
        if (!found->second.lingering)
            --waiting;
        connections.erase(found);
    }

    const GuardLimits limits;
    Workers& workers;
    UniqueFd listener;
    const std::size_t capacity;
    std::vector<char> scratch;
    UniqueFd events;
    UniqueFd wake;
    std::unordered_map<int, Connection> connections;
    // Atomic because stop() reads it from another thread through unfinished().
    std::atomic<std::size_t> waiting{ 0 };
    std::atomic<bool> draining{ false };
    std::atomic<bool> ending{ false };
    std::uint32_t nextTag = 0;
    bool acceptPaused = false;
    Clock::time_point pausedAt;
    std::thread thread;
};

GuardedHttpServer::GuardedHttpServer(GuardLimits guardLimits)
    : limits(guardLimits)
{
    // Set before the socket listens, so that every accepted one inherits it.
    set_socket_options(
        [](socket_t socket)
        {
            // Keeps httplib's usual options and adds the buffer sizes.
            httplib::default_socket_options(socket);
            setBufferSizes(socket);
        });
}

GuardedHttpServer::~GuardedHttpServer()
{
    // Zero grace: whatever is still being answered is cut at once.
    stop(std::chrono::milliseconds(0));
}

bool GuardedHttpServer::start(const std::string& address, int port, int& boundPort, std::string& error)
{
    // Starting while already running does nothing and reports success.
    if (loop != nullptr)
        return true;
    // Port 0 binds any free port and reports it. A failed bind yields -1, which the check below
    // catches.
    boundPort = port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (boundPort <= 0)
    {
        error = "cannot listen on " + address + " port " + std::to_string(port);
        return false;
    }
    // httplib only ever compares svr_sock_ with INVALID_SOCKET, as the sign
    // that the server runs; the loop owns the socket itself.
    UniqueFd listener(svr_sock_);
    // Listening again changes only the backlog, which httplib fixes at 5.
    if (!setNonBlocking(listener.get(), true) || ::listen(listener.get(), limits.backlog) != 0)
    {
        svr_sock_ = INVALID_SOCKET;
        error = "cannot listen on " + address + " port " + std::to_string(boundPort);
        return false;
    }
    // The workers are created before the loop because the loop holds a reference to them and hands
    // connections over. stop() tears them down in the reverse order.
    workers = std::make_unique<Workers>(*this, limits.workers);
    loop = std::make_unique<Loop>(limits, *workers, std::move(listener));
    if (!loop->start(error))
    {
        // Destroying the loop closes the listener it owns, so svr_sock_ is cleared to match.
        loop.reset();
        workers.reset();
        svr_sock_ = INVALID_SOCKET;
        return false;
    }
    return true;
}

void GuardedHttpServer::stop(std::chrono::milliseconds grace)
{
    if (loop == nullptr)
        return;
    // The order matters. Accepting stops first. The grace period then lets unfinished requests and
    // busy workers end, checked every 10 ms. The loop ends, closing connections still being
    // examined, before the workers are cut and joined. Cut jobs still in the queue are skipped by
    // the workers.
    loop->beginDraining();
    const auto until = Clock::now() + grace;
    while (Clock::now() < until && (loop->unfinished() > 0 || workers->busy() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop->end();
    workers->cutAll();
    workers->finish();
    loop.reset();
    workers.reset();
    svr_sock_ = INVALID_SOCKET;
}

void GuardedHttpServer::serveConnection(int socket, std::chrono::steady_clock::time_point deadline)
{
    // If the flag cannot be changed, the connection is closed by Workers::done without an answer.
    if (!setNonBlocking(socket, false))
        return;
    const auto timeout = [](time_t seconds, time_t microseconds)
    { return std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds); };
    // The read and write time-outs are httplib's own settings, applied to each wait, while the
    // deadline bounds the answer as a whole.
    GuardedStream stream(socket, deadline, timeout(read_timeout_sec_, read_timeout_usec_),
                         timeout(write_timeout_sec_, write_timeout_usec_));
    bool closedByClient = false;
    // One request per connection, as httplib's own loop with a keep-alive
    // count of 1 serves it.
    (void)process_request(stream, true, closedByClient, nullptr);
    ::shutdown(socket, SHUT_RDWR);
}
} // namespace Varnel::Server
