#pragma once

#include "fwserver/RequestFraming.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace Varnel::Server
{
struct GuardLimits
{
    RequestLimits request;
    // From a connection's arrival to its whole request, head and body.
    std::chrono::milliseconds requestDeadline{ 10000 };
    // From the whole request to the last byte of the answer.
    std::chrono::milliseconds answerDeadline{ 60000 };
    // How long a refused request's remaining bytes are read and dropped, so
    // that the client gets to read the refusal before the connection ends.
    std::chrono::milliseconds lingerTime{ 2000 };
    std::size_t lingerBytes = 1024 * 1024;
    // Bytes looked at again and again while a request comes in small pieces;
    // past this a request is refused rather than burn the loop's time.
    std::size_t examinedBytes = 16 * 1024 * 1024;
    std::size_t maxConnections = 4096; // lowered to fit the open-file limit
    std::size_t workers = 16;
    int backlog = 1024;
};

// cpp-httplib's request handling behind a front door of its own. One thread
// waits for every connection until its whole request, head and body, has
// arrived in the socket's receive buffer, judging it with examineRequest()
// without reading it, and refuses it there when it breaks a limit or comes
// too slowly or too fragmented. Only then does a worker let httplib read and
// answer it, so slow or stalled clients hold no worker whatever their
// number. At most maxConnections are held; the oldest unfinished one gives
// way to a new arrival. An answer's reads and writes end at answerDeadline.
//
// httplib's own accept loop is not used: its pool has a fixed number of
// threads that a few slow clients fill, its listen backlog is 5, and its
// payload limit leaves chunked bodies unbounded (docs/architecture.md).
class GuardedHttpServer : private httplib::Server
{
public:
    explicit GuardedHttpServer(GuardLimits limits = {});
    ~GuardedHttpServer() override;
    GuardedHttpServer(const GuardedHttpServer&) = delete;
    GuardedHttpServer& operator=(const GuardedHttpServer&) = delete;

    using httplib::Server::Get;
    using httplib::Server::Post;
    using httplib::Server::set_payload_max_length;
    using httplib::Server::set_pre_routing_handler;
    using httplib::Server::set_read_timeout;
    using httplib::Server::set_write_timeout;

    // Listens on the address and port (0: a free one) and serves until
    // stop(). False with a reason when it cannot listen.
    bool start(const std::string& address, int port, int& boundPort, std::string& error);

    // Takes no more connections, gives requests under way up to the grace to
    // end, then cuts what is left and returns once every thread has ended.
    void stop(std::chrono::milliseconds grace);

private:
    class Loop;
    class Workers;

    void serveConnection(int socket, std::chrono::steady_clock::time_point deadline);

    GuardLimits limits;
    std::unique_ptr<Workers> workers;
    std::unique_ptr<Loop> loop;
};
} // namespace Varnel::Server
