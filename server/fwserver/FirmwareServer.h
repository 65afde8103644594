#pragma once

#include "fwserver/FirmwareRepository.h"
#include "fwserver/StatisticsStore.h"

#include <BuildSettings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Varnel::Server
{
struct ServerOptions
{
    std::string bindAddress = "127.0.0.1";
    int port = 0;                  // 0 picks a free port
    juce::File statisticsDatabase; // none: records are kept in memory
    juce::String toolVersion = BuildSettings::applicationVersion;
    // How long stop() lets requests under way end before it cuts them.
    std::chrono::milliseconds stopGrace{ 3000 };
};

// Holds the rest of a scripted body back until the test opens it, so a test
// can act at a known point of a transfer. The server stops waiting when it
// stops, or after ten seconds.
class ResponseGate
{
public:
    void open();
    bool waitUntilOpen(const std::atomic<bool>& stopping);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

// A fixed answer that replaces the server's own for one path, so tests can
// reach every branch of a client: odd bodies, error pages, answers without a
// length, slow answers and connections closed in the middle of a body.
struct ScriptedResponse
{
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    bool announceLength = true;            // false: chunked, no Content-Length
    std::optional<std::size_t> closeAfter; // close the connection after this many body bytes
    int pauseMilliseconds = 0;             // before each piece of the body
    std::size_t pieceSize = 16 * 1024;
    std::shared_ptr<ResponseGate> gate; // waited for once gateAfter body bytes are sent
    std::size_t gateAfter = 0;
};

struct RecordedRequest
{
    std::string method;
    std::string target; // path and query as requested
};

// The reference firmware server: firmware lists and files from a verified
// repository, the latest release by hand, the tool version and the usage
// statistics. It serves on its own threads from start() to stop().
class FirmwareServer
{
public:
    explicit FirmwareServer(ServerOptions options = {});
    ~FirmwareServer();
    FirmwareServer(const FirmwareServer&) = delete;
    FirmwareServer& operator=(const FirmwareServer&) = delete;

    // Opens the statistics database, binds and starts serving. False with a
    // reason when any of that fails.
    bool start(juce::String& error);
    // Takes no more connections, lets the requests under way end within the
    // options' grace, cuts the rest and returns once nothing is served.
    // Every record answered with 200 is in the database by then.
    void stop();

    int port() const;
    // "http://<bind address>:<port>/", the firmware server base of a client.
    juce::String baseUrl() const;

    void setRepository(FirmwareRepository repository);
    // Loads the folder and publishes what passes; returns the load's warnings.
    juce::StringArray loadRepository(const juce::File& folder);
    void setToolVersion(const juce::String& version);

    std::vector<StatisticsRow> statisticsRows() const;

    // Answers requests for this exact path (without query) with the script
    // until the scripts are cleared.
    void script(const std::string& path, ScriptedResponse response);
    void clearScripts();

    // The last 256 requests received, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace Varnel::Server
