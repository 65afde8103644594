/*
 * Serves firmware lists, firmware files, the tool version and statistics records over a
 * GuardedHttpServer, and lets tests replace the answer for any path with a scripted one. Each GET,
 * HEAD or POST is recorded first. It is then answered by the script for its exact path if one
 * exists, otherwise by the matching answer method. The repository is a shared pointer to a const
 * snapshot that is swapped under stateMutex, so a request keeps the snapshot it started with while
 * setRepository publishes a new one. Scripts, the tool version and the request log share that
 * mutex. start() opens the statistics store before binding, and stop() raises the stopping flag
 * before stopping the HTTP server, so paused or gated scripted answers give up within the grace
 * period.
 */
#include "fwserver/FirmwareServer.h"

#include "fwserver/GuardedHttpServer.h"
#include "fwserver/ServerAnswers.h"
#include "fwserver/StatisticsSubmission.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace Varnel::Server
{
namespace
{
// Given both to the guard's request limits and to httplib's payload limit in the constructor, so
// the two agree on the largest body a request may carry.
constexpr std::size_t statisticsBodyLimit = 64 * 1024;
// Enough for the requests of any one test; a long-running server keeps no
// more than these.
constexpr std::size_t requestLogSize = 256;

// The default guard limits with only the body size changed. The statistics record is the only body
// any route reads.
GuardLimits guardLimits()
{
    GuardLimits limits;
    limits.request.bodyBytes = statisticsBodyLimit;
    return limits;
}

void answerText(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, Answers::textType);
}

void answerNotFound(httplib::Response& response)
{
    answerText(response, 404, Answers::notFoundBody);
}

// A flag counts only when it is present with exactly the Answers::flagOn value. Any other value,
// or the parameter with no value, reads as unset.
bool flagIsSet(const httplib::Request& request, const char* name)
{
    return request.has_param(name) && request.get_param_value(name) == Answers::flagOn;
}

// Empty text, text longer than modelCodeDigits, and text with any non-digit (a sign included) are
// turned away before conversion, so getLargeIntValue never sees negative or overflowing input. For
// example, "-1" and "4a" both give DeviceType::invalid.
DeviceType modelFromQuery(const std::string& text)
{
    const juce::String value(text);
    if (value.isEmpty() || value.length() > Answers::modelCodeDigits || !value.containsOnly("0123456789"))
        return DeviceType::invalid;
    return normalisedDeviceType(value.getLargeIntValue());
}

// Used both for paths that name a file and for the download-latest answer. HEAD requests reach it
// too, through the pre-routing handler.
void answerFirmware(httplib::Response& response, const RepositoryFirmware& firmware)
{
    response.status = 200;
    response.set_content(static_cast<const char*>(firmware.bytes.getData()), firmware.bytes.getSize(),
                         Answers::firmwareType);
}
} // namespace

// All state behind FirmwareServer. The fields from stateMutex down are guarded by that mutex.
// boundPort and stopping are atomics because worker threads read them without the lock.
struct FirmwareServer::Impl
{
    explicit Impl(ServerOptions serverOptions)
        : options(std::move(serverOptions))
        , toolVersion(options.toolVersion)
    {
    }

    ServerOptions options;
    GuardedHttpServer http{ guardLimits() };
    // Read and written only by start() and stop(), never from request threads.
    bool running = false;
    std::atomic<int> boundPort{ 0 };
    // Read by pause() and by ResponseGate waits on worker threads. It is set before http.stop so
    // that those waits end within the grace period instead of lasting until the connection is cut.
    std::atomic<bool> stopping{ false };
    StatisticsStore statistics;

    mutable std::mutex stateMutex;
    // Starts as an empty repository, so currentRepository never hands out a null snapshot.
    std::shared_ptr<const FirmwareRepository> repository = std::make_shared<FirmwareRepository>();
    juce::String toolVersion;
    std::map<std::string, ScriptedResponse> scripts;
    std::deque<RecordedRequest> received;

    // Copies the pointer under the lock, and callers then use it unlocked. A concurrent
    // setRepository replaces the pointer but cannot free a snapshot that a request still holds.
    std::shared_ptr<const FirmwareRepository> currentRepository() const
    {
        const std::lock_guard lock(stateMutex);
        return repository;
    }

    // Returns a copy so the script stays valid after the lock is released, even if script() or
    // clearScripts() changes the map meanwhile.
    std::optional<ScriptedResponse> scriptFor(const std::string& path) const
    {
        const std::lock_guard lock(stateMutex);
        const auto found = scripts.find(path);
        if (found == scripts.end())
            return std::nullopt;
        return found->second;
    }

    // A bounded log: at requestLogSize entries the oldest is dropped before the new one is
    // appended, so the log never grows past 256. The target keeps the query string, while scripts
    // match on the path alone.
    void record(const httplib::Request& request)
    {
        const std::lock_guard lock(stateMutex);
        if (received.size() == requestLogSize)
            received.pop_front();
        received.push_back({ request.method, request.target });
    }

    // GET and HEAD are answered before httplib's routing, which matches the
    // path against a std::regex: libstdc++ recurses once per character, and
    // an 8 KB path made every worker's stack megabytes deep.
    void installRoutes()
    {
        // Returning Handled makes httplib skip its own routing for these methods. Any other method
        // falls through to the registered routes, and only POST has one.
        http.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response)
            {
                if (request.method != "GET" && request.method != "HEAD")
                    return httplib::Server::HandlerResponse::Unhandled;
                dispatch(request, response, [this](auto& rq, auto& rs) { answerGet(rq, rs); });
                return httplib::Server::HandlerResponse::Handled;
            });
        // Every POST path reaches dispatch. answerPost itself answers 404 for any path other than
        // the statistics one.
        http.Post(".*", [this](const httplib::Request& request, httplib::Response& response)
                  { dispatch(request, response, [this](auto& rq, auto& rs) { answerPost(rq, rs); }); });
    }

    template <typename Answer>
    void dispatch(const httplib::Request& request, httplib::Response& response, Answer&& answer)
    {
        // Recording comes before the script lookup, so requests answered by a script still appear
        // in requests().
        record(request);
        if (const auto script = scriptFor(request.path))
            answerScripted(*script, response);
        else
            answer(request, response);
    }

    void answerGet(const httplib::Request& request, httplib::Response& response)
    {
        // The list and version paths are checked before the repository lookup, so a published file
        // cannot shadow them.
        if (request.path == Answers::listPath)
            return answerListOrLatest(request, response);
        if (request.path == Answers::toolVersionPath)
            return answerToolVersion(request, response);

        // Files are looked up in the verified index; the request path never
        // reaches the file system.
        const auto published = currentRepository();
        if (const auto* firmware = published->findByPath(juce::String(request.path)))
            return answerFirmware(response, *firmware);
        answerNotFound(response);
    }

    void answerListOrLatest(const httplib::Request& request, httplib::Response& response)
    {
        if (!request.has_param(Answers::deviceIdParameter))
            return answerNotFound(response);

        // A device id that does not parse becomes DeviceType::invalid and is still passed on to
        // the repository queries.
        const auto model = modelFromQuery(request.get_param_value(Answers::deviceIdParameter));
        const auto published = currentRepository();
        if (flagIsSet(request, Answers::downloadLatestParameter))
        {
            const auto* latest = published->latestRelease(model);
            if (latest == nullptr)
                return answerNotFound(response);
            answerFirmware(response, *latest);
            // Set after answerFirmware has filled in the body, so the download carries the
            // repository's own file name.
            response.set_header("Content-Disposition", Answers::attachmentDisposition(latest->fileName).toStdString());
            return;
        }

        const auto body = published->listBody(model, flagIsSet(request, Answers::betaParameter),
                                              flagIsSet(request, Answers::alphaParameter));
        answerText(response, 200, body.toStdString());
    }

    void answerToolVersion(const httplib::Request& request, httplib::Response& response)
    {
        // Without the software flag this path answers exactly like an unknown one. The lock is
        // needed because setToolVersion may replace the string concurrently.
        if (!flagIsSet(request, Answers::softwareParameter))
            return answerNotFound(response);
        const std::lock_guard lock(stateMutex);
        answerText(response, 200, toolVersion.toStdString());
    }

    void answerPost(const httplib::Request& request, httplib::Response& response)
    {
        if (request.path != Answers::statisticsPath)
            return answerNotFound(response);

        // Only an accepted record reaches the store. A failed insert answers 500, so a client
        // never gets 200 for a record that is not stored; stop()'s promise about stored records
        // depends on this.
        const auto submission = readStatisticsSubmission(request.body);
        switch (submission.verdict)
        {
        case StatisticsVerdict::refused: return answerText(response, 403, "forbidden\n");
        case StatisticsVerdict::malformed: return answerText(response, 400, "malformed record\n");
        case StatisticsVerdict::valueTooLong: return answerText(response, 413, "value too long\n");
        case StatisticsVerdict::accepted: break;
        }
        if (!statistics.insert(submission.values))
            return answerText(response, 500, "record not stored\n");
        answerText(response, 200, "ok\n");
    }

    // A script that announces its length and has no cut, pause or gate is sent as one plain body.
    // Every other form goes through a content provider that writes at most pieceSize bytes per
    // call, each one after the pause.
    void answerScripted(const ScriptedResponse& script, httplib::Response& response)
    {
        response.status = script.status;
        const bool plain = script.announceLength && !script.closeAfter.has_value() && script.pauseMilliseconds == 0
                           && script.gate == nullptr;
        if (plain)
            return response.set_content(script.body, script.contentType);

        // Captures the script by value because the provider runs after this method has returned.
        // Returning false ends the body early. For example, with a 100-byte body, closeAfter 40
        // and pieceSize 16, the writes happen at offsets 0, 16 and 32 (16, 16 and 8 bytes), and
        // offset 40 returns false, so the client receives 40 of 100 bytes.
        const auto write = [this, script](std::size_t offset, httplib::DataSink& sink)
        {
            if (script.gate != nullptr && offset >= script.gateAfter && !script.gate->waitUntilOpen(stopping))
                return false;
            const auto end = std::min(script.body.size(), script.closeAfter.value_or(script.body.size()));
            if (offset >= end || !pause(script.pauseMilliseconds))
                return false;
            const auto count = std::min(script.pieceSize, end - offset);
            return sink.write(script.body.data() + offset, count);
        };

        if (script.announceLength)
        {
            // The announced length is always the full body size, even when closeAfter stops the
            // body short of it.
            response.set_content_provider(script.body.size(), script.contentType,
                                          [write](std::size_t offset, std::size_t, httplib::DataSink& sink)
                                          { return write(offset, sink); });
            return;
        }
        response.set_chunked_content_provider(script.contentType,
                                              [write, script](std::size_t offset, httplib::DataSink& sink)
                                              {
                                                  // The terminating chunk is sent only when there is
                                                  // no closeAfter. With a cut, write returns false at
                                                  // the cut point, even when the cut lies beyond the
                                                  // body's end, so the chunked body never ends
                                                  // properly.
                                                  if (offset >= script.body.size() && !script.closeAfter)
                                                  {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  return write(offset, sink);
                                              });
    }

    // Waits in short steps so that stop() is never held up by a slow answer.
    bool pause(int milliseconds) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until)
        {
            if (stopping)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !stopping;
    }
};

// The flag is set under the lock and waiters are notified after the lock is released. Waiters also
// wake every 10 ms on their own, because the stopping flag is not tied to this condition variable.
void ResponseGate::open()
{
    {
        const std::lock_guard lock(mutex);
        isOpen = true;
    }
    changed.notify_all();
}

// Gives up after ten seconds. The result is true only when the gate is open and the server is not
// stopping, so a gate that opens as the server stops still ends the body.
bool ResponseGate::waitUntilOpen(const std::atomic<bool>& stopping)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(mutex);
    while (!isOpen && !stopping && std::chrono::steady_clock::now() < deadline)
        changed.wait_for(lock, std::chrono::milliseconds(10));
    return isOpen && !stopping;
}

FirmwareServer::FirmwareServer(ServerOptions options)
    : impl(std::make_unique<Impl>(std::move(options)))
{
    // The read and write time-outs also bound every wait in the workers' GuardedStream, because
    // serveConnection reads them from httplib's time-out fields.
    impl->http.set_payload_max_length(statisticsBodyLimit);
    impl->http.set_read_timeout(5, 0);
    impl->http.set_write_timeout(5, 0);
    impl->installRoutes();
}

FirmwareServer::~FirmwareServer()
{
    stop();
}

bool FirmwareServer::start(juce::String& error)
{
    // Calling start() while running does nothing. The statistics store is opened first, so a
    // failed database leaves no port bound. stopping is cleared so the server can start again
    // after stop().
    if (impl->running)
        return true;
    if (!impl->statistics.open(impl->options.statisticsDatabase, error))
        return false;

    impl->stopping = false;
    int port = 0;
    std::string reason;
    // With port 0 the HTTP server picks a free port and reports it through port, which port() then
    // returns.
    if (!impl->http.start(impl->options.bindAddress, impl->options.port, port, reason))
    {
        error = juce::String(reason);
        return false;
    }
    impl->boundPort = port;
    impl->running = true;
    return true;
}

void FirmwareServer::stop()
{
    if (!impl->running)
        return;
    // Set before http.stop so that scripted pauses and gates end while the grace period is still
    // running.
    impl->stopping = true;
    impl->http.stop(impl->options.stopGrace);
    impl->running = false;
}

int FirmwareServer::port() const
{
    return impl->boundPort;
}

juce::String FirmwareServer::baseUrl() const
{
    // Uses the bind address exactly as given, and the port is 0 until start() succeeds.
    return "http://" + juce::String(impl->options.bindAddress) + ":" + juce::String(port()) + "/";
}

void FirmwareServer::setRepository(FirmwareRepository repository)
{
    // The snapshot is built before the lock is taken, so the lock covers only the pointer swap.
    // The old snapshot is freed when the last request holding it finishes.
    auto published = std::make_shared<const FirmwareRepository>(std::move(repository));
    const std::lock_guard lock(impl->stateMutex);
    impl->repository = std::move(published);
}

juce::StringArray FirmwareServer::loadRepository(const juce::File& folder)
{
    auto load = FirmwareRepository::fromFolder(folder);
    setRepository(std::move(load.repository));
    return load.warnings;
}

void FirmwareServer::setToolVersion(const juce::String& version)
{
    const std::lock_guard lock(impl->stateMutex);
    impl->toolVersion = version;
}

std::vector<StatisticsRow> FirmwareServer::statisticsRows() const
{
    return impl->statistics.rows();
}

void FirmwareServer::script(const std::string& path, ScriptedResponse response)
{
    const std::lock_guard lock(impl->stateMutex);
    impl->scripts[path] = std::move(response);
}

void FirmwareServer::clearScripts()
{
    const std::lock_guard lock(impl->stateMutex);
    impl->scripts.clear();
}

std::vector<RecordedRequest> FirmwareServer::requests() const
{
    const std::lock_guard lock(impl->stateMutex);
    // A copy taken under the lock, oldest request first.
    return { impl->received.begin(), impl->received.end() };
}

void FirmwareServer::clearRequests()
{
    const std::lock_guard lock(impl->stateMutex);
    impl->received.clear();
}
} // namespace Varnel::Server
