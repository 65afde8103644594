// The main window's first picture while the firmware server takes the
// start-up question and never answers: the time from the window being made
// to the question being sent, which happens only once the panel has been
// painted and the drawing has reached the X server. Target: at most 300 ms.
// Each iteration checks on the screen that the panel's grey is there while
// the question is still held.
#include "AppHarness.h"
#include "ScreenPixels.h"

#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Varnel;

namespace
{
using Clock = std::chrono::steady_clock;

struct FirstPaint
{
    double seconds = 0.0;
    bool greyWhileHeld = false;
};

FirstPaint measureFirstPaint()
{
    FirstPaint measured;
    juce::StreamingSocket listener;
    if (!listener.createListener(0, "127.0.0.1"))
        return measured;

    Testing::AppHarness harness;
    auto environment = harness.environment();
    environment.endpoints.firmwareServerBase = "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/";

    std::atomic<bool> accepted{ false };
    Clock::time_point acceptedAt;
    juce::Point<int> probe;
    std::atomic<bool> probeKnown{ false };
    std::thread server(
        [&]
        {
            const std::unique_ptr<juce::StreamingSocket> held(listener.waitForNextConnection());
            acceptedAt = Clock::now();
            accepted = true;
            if (held == nullptr)
                return;
            while (!probeKnown)
                std::this_thread::yield();
            measured.greyWhileHeld = Testing::screenPixelAt(probe) == juce::Colour(0xFF555555);
        });

    harness.start({}, environment);
    const auto windowMade = Clock::now();
    probe = harness.panel().localPointToGlobal(juce::Point<int>(40, 95));
    probeKnown = true;
    Varnel::Test::runMessageLoopUntil([&] { return !harness.app().isToolVersionCheckPending(); }, 30000);
    listener.close();
    server.join();
    if (accepted)
        measured.seconds = std::chrono::duration<double>(acceptedAt - windowMade).count();
    return measured;
}

void windowToFirstPaint(benchmark::State& state)
{
    double total = 0.0;
    int unpainted = 0;
    for (auto _ : state)
    {
        const auto measured = measureFirstPaint();
        total += measured.seconds;
        unpainted += measured.greyWhileHeld ? 0 : 1;
        state.SetIterationTime(measured.seconds);
    }
    state.counters["window_to_paint_ms"] = total / static_cast<double>(state.iterations()) * 1000.0;
    state.counters["target_ms"] = 300.0;
    state.counters["unpainted_runs"] = unpainted;
}
BENCHMARK(windowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
} // namespace
