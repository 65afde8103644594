#pragma once

// The simulated setup of the engine's benchmarks: a Tocca II that waits in its
// bootloader (version 4.2 recorded), so an update goes straight to its page
// traffic, and a repository on the local server whose 4.3 image has the page
// count under test.
#include "sim/world/SimulatedWorld.h"
#include "update/EngineHost.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Varnel::Bench
{
inline constexpr const char* updateVersion = "4.3";

// Progress into a plain number, as the progress window keeps it; the status
// lines that open and close the page traffic are timed; the fixed waits
// run on a clock ten times faster.
class TimingEngineHost final : public EngineHost
{
public:
    using Clock = std::chrono::steady_clock;

    void setProgress(double value) override { progress = value; }
    void setStatusMessage(const juce::String& message) override;
    bool shouldStop() const override { return false; }
    void wait(int milliseconds) override { juce::Thread::sleep(juce::jmax(1, milliseconds / 10)); }

    // From the status "Verifying firmware ..." to "Waiting for device to
    // restart...": the verify and program phases.
    std::optional<double> pageTrafficSeconds() const;
    void reset();

private:
    std::atomic<double> progress{ 0.0 };
    std::optional<Clock::time_point> verifyStarted;
    std::optional<Clock::time_point> programEnded;
};

class EngineBenchWorld
{
public:
    explicit EngineBenchWorld(int updatePageCount);
    ~EngineBenchWorld();

    EngineBenchWorld(const EngineBenchWorld&) = delete;
    EngineBenchWorld& operator=(const EngineBenchWorld&) = delete;

    bool isReady() const { return problem.isEmpty(); }
    const juce::String& error() const { return problem; }

    Sim::SimulatedWorld& world() { return *simulation; }
    Sim::SimulatedDevice& device() { return *instrument; }
    // The published 4.3 file.
    const juce::File& updateFile() const { return updateImage; }

private:
    juce::File repository;
    juce::File updateImage;
    std::unique_ptr<Sim::SimulatedWorld> simulation;
    std::shared_ptr<Sim::SimulatedDevice> instrument;
    juce::String problem;
};

// The raw bootloader requests of the log from `fromIndex` on, from the first
// page chunk up to the restart request: what verifying and programming an
// image sends when the device already waits in its bootloader.
std::vector<std::vector<std::uint8_t>> pageTrafficRequests(const std::vector<Sim::LoggedRequest>& log,
                                                           std::size_t fromIndex);
} // namespace Varnel::Bench
