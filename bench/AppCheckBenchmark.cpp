// "Check for updates..." in the application, from the click to the first
// dialog, against a simulated Tocca II on USB-MIDI and the local firmware
// server. The click needs two identify round trips over SysEx (the
// detection and the session check) and one list request; the same round
// trips and request made bare, in the same iteration, are the baseline. The
// target is a ratio of at most 1.2: the checks, the enumeration of the USB
// bus and the dialog add at most a fifth.
#include "Dialogs.h"
#include "RecordingDesktop.h"

#include "app/FirmwareUpdateApplication.h"
#include "app/MainComponent.h"
#include "model/FirmwareServerUrls.h"
#include "sim/world/SimulatedWorld.h"
#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Varnel;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct CheckSetup
{
    Sim::SimulatedWorld world;
    Testing::RecordingDesktop desktop;
    std::unique_ptr<FirmwareUpdateApplication> app;

    CheckSetup()
    {
        Sim::DeviceSettings tocca;
        tocca.model = DeviceType::tocca2;
        tocca.firmwareVersion = FirmwareVersion::textToNumber("4.2");
        world.addDevice(tocca);

        AppEnvironment environment;
        environment.endpoints = world.endpoints();
        environment.makeMidiBackend = [this] { return world.makeMidiBackend(); };
        environment.desktop = &desktop;
        app = std::make_unique<FirmwareUpdateApplication>(environment);
        app->initialise({});
        Varnel::Test::runMessageLoopUntil([] { return false; }, 300);
    }

    ~CheckSetup()
    {
        Testing::dismissAllDialogs();
        app->shutdown();
        app.reset();
    }

    MainComponent& panel() { return *dynamic_cast<MainComponent*>(app->getMainWindow()->getContentComponent()); }

    // The same device and server traffic as one check, made directly.
    double bareRoundTrips()
    {
        auto& engine = panel().upgrader->getEngine();
        std::uint16_t version = 0;
        DeviceType model = DeviceType::invalid;
        const auto listUrl = firmwareListUrl(world.endpoints().firmwareServerBase, DeviceType::tocca2);

        const auto start = Clock::now();
        engine.sysexLink.identify(version, model);
        engine.sysexLink.identify(version, model);
        const auto stream = juce::URL(listUrl).createInputStream(
            juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs(5000));
        if (stream != nullptr)
            benchmark::DoNotOptimize(stream->readEntireStreamAsString());
        return secondsSince(start);
    }

    // A click on "Check for updates..." until "New firmware available" is up.
    double clickToFirstDialog()
    {
        const auto start = Clock::now();
        panel().refreshButton.triggerClick();
        while (Testing::openDialogs().empty())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        const auto elapsed = secondsSince(start);
        Testing::dismissAllDialogs();
        return elapsed;
    }
};

void clickToFirstDialog(benchmark::State& state)
{
    CheckSetup setup;
    if (!setup.world.isReady())
    {
        state.SkipWithError(setup.world.error().toRawUTF8());
        return;
    }
    double clicks = 0.0;
    double baseline = 0.0;
    for (auto _ : state)
    {
        const auto click = setup.clickToFirstDialog();
        clicks += click;
        baseline += setup.bareRoundTrips();
        state.SetIterationTime(click);
    }
    const auto count = static_cast<double>(state.iterations());
    state.counters["click_ms"] = clicks / count * 1000.0;
    state.counters["round_trips_ms"] = baseline / count * 1000.0;
    state.counters["ratio"] = clicks / baseline;
}
BENCHMARK(clickToFirstDialog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
