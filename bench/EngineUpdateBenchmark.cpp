// A whole update of a 124-page image against the simulated instrument, next
// to a bare loop that makes exactly the same libusb transfers against the
// same instrument with no tool logic at all. The verify and program phases
// may cost at most 5% more than the bare loop: everything above the
// transfers themselves is the tool's own overhead.
#include "EngineBenchWorld.h"

#include "sim/usb/UsbEmulationEnvironment.h"
#include "update/UpdateEngine.h"
#include "usb/UsbProtocol.h"

#include "RunAsJob.h"
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace Varnel;

namespace
{
constexpr int fullImagePages = 124;
constexpr auto presenceTimeout = std::chrono::seconds(10);
constexpr unsigned int transferTimeoutMs = 1000;

using Bench::runAsJob;

// The same requests as raw libusb transfers: write the request, read the
// 4-byte answer, nothing else.
class BareBootloaderLoop
{
public:
    // The default context, as the engine's links use it.
    BareBootloaderLoop() { libusb_init(nullptr); }
    ~BareBootloaderLoop() { libusb_exit(nullptr); }
    BareBootloaderLoop(const BareBootloaderLoop&) = delete;
    BareBootloaderLoop& operator=(const BareBootloaderLoop&) = delete;

    // Seconds for the whole sequence; nothing when a transfer failed.
    std::optional<double> run(const std::vector<std::vector<std::uint8_t>>& requests)
    {
        auto* handle =
            libusb_open_device_with_vid_pid(nullptr, UsbProtocol::vendorId, Sim::DeviceSettings{}.bootloaderProductId);
        if (handle == nullptr)
            return std::nullopt;
        std::optional<double> seconds;
        if (libusb_claim_interface(handle, UsbProtocol::bootloaderInterfaceNumber) == 0)
        {
            seconds = timedTransfers(handle, requests);
            libusb_release_interface(handle, UsbProtocol::bootloaderInterfaceNumber);
        }
        libusb_close(handle);
        return seconds;
    }

private:
    static std::optional<double> timedTransfers(libusb_device_handle* handle,
                                                const std::vector<std::vector<std::uint8_t>>& requests)
    {
        std::vector<std::uint8_t> request;
        std::array<std::uint8_t, 4> answer{};
        int moved = 0;
        bool allMoved = true;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& bytes : requests)
        {
            request = bytes;
            allMoved = libusb_bulk_transfer(handle, UsbProtocol::bootloaderOutEndpoint, request.data(),
                                            static_cast<int>(request.size()), &moved, transferTimeoutMs)
                           == 0
                       && libusb_bulk_transfer(handle, UsbProtocol::bootloaderInEndpoint, answer.data(),
                                               static_cast<int>(answer.size()), &moved, transferTimeoutMs)
                              == 0
                       && allMoved;
        }
        const auto end = std::chrono::steady_clock::now();
        if (!allMoved)
            return std::nullopt;
        return std::chrono::duration<double>(end - start).count();
    }
};

// One engine and one bare loop against one instrument, taking turns: each
// update ends with the instrument in its firmware, and the bare loop wants
// it back in its bootloader.
class EngineBench
{
public:
    EngineBench()
        : setup(fullImagePages)
    {
        if (!setup.isReady())
            return;
        midi = setup.world().makeMidiBackend();
        engine = std::make_unique<UpdateEngine>(host, *midi, setup.world().endpoints());
    }
    ~EngineBench() { engine.reset(); }

    bool isReady() const { return setup.isReady() && engine != nullptr; }
    const juce::String& error() const { return setup.error(); }
    std::size_t requestCount() const { return requests.size(); }

    // The verify and program phases of one online update, in seconds.
    std::optional<double> engineUpdate()
    {
        if (!bootloaderOnBus())
            return std::nullopt;
        const bool prepared = engine->detect().inBootloader && engine->checkSession() && engine->fetchFirmwareList();
        engine->closeUsbLinks();
        if (!prepared)
            return std::nullopt;

        engine->prepareUpdateToVersion(updateVersionText());
        host.reset();
        const auto logStart = setup.device().requestLog().size();
        runAsJob([this] { engine->run(); });
        if (!engine->succeeded)
            return std::nullopt;
        if (requests.empty())
            requests = Bench::pageTrafficRequests(setup.device().requestLog(), logStart);

        // Back into the bootloader for the next turn, by the instrument's own
        // SysEx request.
        engine->sysexLink.requestBootloader();
        return host.pageTrafficSeconds();
    }

    // The same transfers as the last update's page traffic, in seconds.
    std::optional<double> bareLoop()
    {
        if (requests.empty() || !bootloaderOnBus())
            return std::nullopt;
        std::optional<double> seconds;
        runAsJob([&] { seconds = bare.run(requests); });
        return seconds;
    }

    const char* failure() const { return engine != nullptr ? engine->errorMessage.toRawUTF8() : "no engine"; }

private:
    // The instrument back in its bootloader, and the emulated bus done
    // re-enumerating it.
    bool bootloaderOnBus()
    {
        return setup.device().waitUntilPresent(Sim::DeviceMode::bootloader, presenceTimeout)
               && setup.world().usb().waitUntilSettled();
    }

    static juce::String updateVersionText() { return Bench::updateVersion; }

    Bench::EngineBenchWorld setup;
    Bench::TimingEngineHost host;
    std::unique_ptr<MidiBackend> midi;
    std::unique_ptr<UpdateEngine> engine;
    BareBootloaderLoop bare;
    std::vector<std::vector<std::uint8_t>> requests;
};

// Made and destroyed in main(), inside JUCE's lifetime.
EngineBench* activeBench = nullptr;

EngineBench& bench()
{
    return *activeBench;
}

template <typename Turn>
void timeTurns(benchmark::State& state, Turn turn)
{
    if (!bench().isReady())
    {
        state.SkipWithError(bench().error().toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        const auto seconds = turn();
        if (!seconds)
        {
            state.SkipWithError(bench().failure());
            return;
        }
        state.SetIterationTime(*seconds);
    }
    state.counters["requests"] = static_cast<double>(bench().requestCount());
}

void engineVerifyAndProgram(benchmark::State& state)
{
    timeTurns(state, [] { return bench().engineUpdate(); });
}

void bareTransferLoop(benchmark::State& state)
{
    // The first engine update records the sequence to replay.
    if (bench().isReady() && bench().requestCount() == 0)
        bench().engineUpdate();
    timeTurns(state, [] { return bench().bareLoop(); });
}

BENCHMARK(engineVerifyAndProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bareTransferLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The ratio in one line. Each engine turn is paired with a bare turn right
// after it, so both see the same load on the machine; the median of the pair
// ratios keeps one disturbed turn from deciding the figure.
void reportRatio()
{
    constexpr int pairs = 15;
    std::vector<double> ratios;
    std::vector<double> engineSeconds;
    std::vector<double> bareSeconds;
    for (int pair = 0; pair < pairs; ++pair)
    {
        const auto engine = bench().engineUpdate();
        const auto bare = bench().bareLoop();
        if (!engine || !bare)
        {
            std::printf("the ratio could not be measured: %s\n", bench().failure());
            return;
        }
        ratios.push_back(*engine / *bare);
        engineSeconds.push_back(*engine);
        bareSeconds.push_back(*bare);
    }
    const double engine = median(engineSeconds);
    const double bare = median(bareSeconds);
    const auto requests = static_cast<double>(bench().requestCount());
    const double fastestEngine = *std::min_element(engineSeconds.begin(), engineSeconds.end());
    const double fastestBare = *std::min_element(bareSeconds.begin(), bareSeconds.end());
    std::printf("verify + program / bare transfer loop, 124-page image: %.3f (target <= 1.05; median of %d paired "
                "turns, from %.3f to %.3f; median turns %.0f ms vs %.0f ms for %.0f requests; fastest turns %.0f ms "
                "vs %.0f ms, %.3f)\n",
                median(ratios), pairs, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), engine * 1e3, bare * 1e3, requests,
                fastestEngine * 1e3, fastestBare * 1e3, fastestEngine / fastestBare);
}
} // namespace

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto owned = std::make_unique<EngineBench>();
    activeBench = owned.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (bench().isReady())
        reportRatio();
    else
        std::printf("the benchmark world could not start: %s\n", bench().error().toRawUTF8());
    benchmark::Shutdown();
    return 0;
}
