// varnel-real-stack-bench: the update engine's page traffic on the real
// stack, next to a bare libusb loop making exactly the same transfers, for
// the real-kernel guest (scripts/kernel-test.sh --bench). The instrument
// (varnel-gadget) waits in its bootloader; each pair of turns is one update
// by the product's engine (JUCE's MIDI on ALSA, libusb on usbfs, the
// server on the guest's loopback) and then the same bootloader transfers
// made bare, as bench_engine_update pairs them on the emulation. The
// engine's transfers are recorded as they pass: this program is linked with
// libusb_bulk_transfer wrapped.
//   varnel-real-stack-bench SERVER-BASE VERSION PAIRS
#include "midi/JuceMidiBackend.h"
#include "update/UpdateEngine.h"
#include "usb/UsbProtocol.h"

#include "RunAsJob.h"

#include <juce_events/juce_events.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Varnel;

extern "C" int __real_libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                           int length, int* transferred, unsigned int timeout);

namespace
{
using Clock = std::chrono::steady_clock;
using Requests = std::vector<std::vector<std::uint8_t>>;

constexpr std::uint16_t bootloaderProductId = 0x57B0;
constexpr unsigned int transferTimeoutMs = 1000;
constexpr auto bootloaderTimeout = std::chrono::seconds(60);

// The bootloader requests the engine sent while recording was on.
std::mutex recordLock;
bool recording = false;
Requests recorded;

// The engine's host: the page traffic runs from "Verifying firmware" to
// "Waiting for device to restart"; the waits are the real ones, as the
// real bus needs them.
class TimingHost final : public EngineHost
{
public:
    void setProgress(double) override {}
    void setStatusMessage(const juce::String& message) override
    {
        if (message.startsWith("Verifying firmware"))
            verifyStarted = Clock::now();
        else if (message.startsWith("Waiting for device to restart"))
            programEnded = Clock::now();
    }
    bool shouldStop() const override { return false; }
    void wait(int milliseconds) override { juce::Thread::sleep(milliseconds); }

    std::optional<double> pageTrafficSeconds() const
    {
        if (!verifyStarted || !programEnded)
            return std::nullopt;
        return std::chrono::duration<double>(*programEnded - *verifyStarted).count();
    }

    void reset()
    {
        verifyStarted.reset();
        programEnded.reset();
    }

private:
    std::optional<Clock::time_point> verifyStarted;
    std::optional<Clock::time_point> programEnded;
};

using Bench::runAsJob;

bool bootloaderOnBus()
{
    const auto deadline = Clock::now() + bootloaderTimeout;
    while (Clock::now() < deadline)
    {
        libusb_device** devices = nullptr;
        const auto count = libusb_get_device_list(nullptr, &devices);
        bool found = false;
        for (ssize_t i = 0; i < count && !found; ++i)
        {
            libusb_device_descriptor descriptor{};
            found = libusb_get_device_descriptor(devices[i], &descriptor) == 0
                    && descriptor.idVendor == UsbProtocol::vendorId && descriptor.idProduct == bootloaderProductId;
        }
        libusb_free_device_list(devices, 1);
        if (found)
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    }
    return false;
}

// From the first page chunk up to the restart request: what verifying and
// programming send to a device that already waits in its bootloader.
Requests pageTraffic(const Requests& requests)
{
    Requests traffic;
    for (const auto& request : requests)
    {
        const auto command = request.size() > 1 ? request[1] : 0;
        if (command == UsbProtocol::restartToFirmware && !traffic.empty())
            break;
        if (traffic.empty() && command != UsbProtocol::pageDataChunk)
            continue;
        traffic.push_back(request);
    }
    return traffic;
}

// The same requests as raw transfers: write the request, read the 4-byte
// answer, nothing else.
std::optional<double> bareTurn(const Requests& requests)
{
    auto* handle = libusb_open_device_with_vid_pid(nullptr, UsbProtocol::vendorId, bootloaderProductId);
    if (handle == nullptr)
        return std::nullopt;
    std::optional<double> seconds;
    if (libusb_claim_interface(handle, UsbProtocol::bootloaderInterfaceNumber) == 0)
    {
        std::vector<std::uint8_t> request;
        std::array<std::uint8_t, 4> answer{};
        int moved = 0;
        bool allMoved = true;
        const auto start = Clock::now();
        for (const auto& bytes : requests)
        {
            request = bytes;
            allMoved = __real_libusb_bulk_transfer(handle, UsbProtocol::bootloaderOutEndpoint, request.data(),
                                                   static_cast<int>(request.size()), &moved, transferTimeoutMs)
                           == 0
                       && __real_libusb_bulk_transfer(handle, UsbProtocol::bootloaderInEndpoint, answer.data(),
                                                      static_cast<int>(answer.size()), &moved, transferTimeoutMs)
                              == 0
                       && allMoved;
        }
        if (allMoved)
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        libusb_release_interface(handle, UsbProtocol::bootloaderInterfaceNumber);
    }
    libusb_close(handle);
    return seconds;
}

struct EngineTurn
{
    double pageTrafficSeconds = 0;
    double wholeUpdateSeconds = 0;
    Requests requests;
};

std::optional<EngineTurn> engineTurn(UpdateEngine& engine, TimingHost& host, const juce::String& version)
{
    const bool prepared = engine.detect(UpdateEngine::WaitingDevice::leaveAsFound).inBootloader && engine.checkSession()
                          && engine.fetchFirmwareList();
    engine.closeUsbLinks();
    if (!prepared)
        return std::nullopt;
    engine.prepareUpdateToVersion(version);
    host.reset();
    {
        const std::scoped_lock lock(recordLock);
        recorded.clear();
        recording = true;
    }
    const auto start = Clock::now();
    runAsJob([&] { engine.run(); });
    const auto whole = std::chrono::duration<double>(Clock::now() - start).count();
    EngineTurn turn;
    {
        const std::scoped_lock lock(recordLock);
        recording = false;
        turn.requests = pageTraffic(recorded);
    }
    const auto traffic = host.pageTrafficSeconds();
    if (!engine.succeeded || !traffic || turn.requests.empty())
        return std::nullopt;
    turn.pageTrafficSeconds = *traffic;
    turn.wholeUpdateSeconds = whole;
    // Back into the bootloader for the bare turn, by the instrument's own
    // SysEx request.
    engine.sysexLink.requestBootloader();
    return turn;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runPairs(const juce::String& serverBase, const juce::String& version, int pairs)
{
    JuceMidiBackend midi;
    TimingHost host;
    auto endpoints = defaultServerEndpoints();
    endpoints.firmwareServerBase = serverBase;
    UpdateEngine engine(host, midi, endpoints);
    std::vector<double> ratios;
    std::vector<double> engineSeconds;
    std::vector<double> bareSeconds;
    std::vector<double> wholeSeconds;
    std::size_t requestCount = 0;
    for (int pair = 0; pair < pairs; ++pair)
    {
        const auto turn = bootloaderOnBus() ? engineTurn(engine, host, version) : std::nullopt;
        if (!turn)
        {
            std::printf("pair %d: the engine's update did not go through: %s\n", pair + 1,
                        engine.errorMessage.toRawUTF8());
            return 1;
        }
        // With the message loop going, as during the engine's turn.
        std::optional<double> bare;
        if (bootloaderOnBus())
            runAsJob([&] { bare = bareTurn(turn->requests); });
        if (!bare)
        {
            std::printf("pair %d: the bare loop could not make its transfers\n", pair + 1);
            return 1;
        }
        requestCount = turn->requests.size();
        ratios.push_back(turn->pageTrafficSeconds / *bare);
        engineSeconds.push_back(turn->pageTrafficSeconds);
        bareSeconds.push_back(*bare);
        wholeSeconds.push_back(turn->wholeUpdateSeconds);
        std::printf("pair %d: engine %.0f ms, bare %.0f ms, %.3f; whole update %.1f s\n", pair + 1,
                    turn->pageTrafficSeconds * 1e3, *bare * 1e3, ratios.back(), turn->wholeUpdateSeconds);
        std::fflush(stdout);
    }
    std::printf("verify + program / bare transfer loop on the real stack: %.3f (target <= 1.05; median of %d pairs, "
                "from %.3f to %.3f; median turns %.0f ms vs %.0f ms for %zu requests); whole update %.1f s "
                "(median)\n",
                median(ratios), pairs, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(engineSeconds) * 1e3, median(bareSeconds) * 1e3,
                requestCount, median(wholeSeconds));
    return 0;
}
} // namespace

// Every bulk transfer of the engine passes here on its way to libusb.
extern "C" int __wrap_libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                                           int length, int* transferred, unsigned int timeout)
{
    if (endpoint == UsbProtocol::bootloaderOutEndpoint && length > 0)
    {
        const std::scoped_lock lock(recordLock);
        if (recording)
            recorded.emplace_back(data, data + length);
    }
    return __real_libusb_bulk_transfer(handle, endpoint, data, length, transferred, timeout);
}

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: varnel-real-stack-bench SERVER-BASE VERSION PAIRS\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    libusb_init(nullptr);
    const int status = runPairs(juce::String(argv[1]), juce::String(argv[2]), std::atoi(argv[3]));
    libusb_exit(nullptr);
    return status;
}
