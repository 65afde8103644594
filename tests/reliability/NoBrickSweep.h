#pragma once

#include "reliability/SweepFirmware.h"
#include "reliability/SweepSettings.h"
#include "reliability/SweptFaults.h"
#include "sim/device/UpdateFaultPoints.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Varnel::Reliability
{
class SweepScenario;

// What became of one fault point.
struct PointOutcome
{
    SweptFault kind = SweptFault::noAnswer;
    Sim::FaultPoint point;
    // The request at the point was the planned one and took the fault.
    bool faultHit = false;
    // The faulted update reported success.
    bool runSucceeded = false;
    // An update (the faulted one or the recovery) reported success while the
    // device did not run the target version from exactly its image.
    bool falseSuccess = false;
    // The device ended on a valid firmware.
    bool recovered = false;
    // ... but only after a power cycle: the application's own update check
    // left it waiting in its bootloader.
    bool neededPowerCycle = false;
    // What the faulted update reported, and why it ended badly if it did.
    juce::String runMessage;
    juce::String detail;
};

// Puts one fault on one bootloader request of a whole online update (4.2 to
// 4.3), then lets the application's own update check bring the device back,
// and checks where the device ends.
class NoBrickSweep
{
public:
    explicit NoBrickSweep(SweepSettings sweepSettings);

    // Writes the repository and runs one fault-free update, whose bootloader
    // requests are the fault points. False with the reason when that fails.
    bool prepare(juce::String& problem);

    const SweepSettings& settings() const { return chosen; }
    const std::vector<Sim::FaultPoint>& bootloaderRequests() const { return requests; }
    // The sample's points that fall to this process's shard.
    std::vector<Sim::FaultPoint> sampledPoints() const;

    PointOutcome run(SweptFault kind, const Sim::FaultPoint& point) const;

    // One line: the image, the requests of an update per phase, the sample.
    juce::String summary() const;

private:
    // Nothing when the requests before the bootloader traffic differed from
    // the fault-free update's, so the fault did not land where planned.
    std::optional<PointOutcome> runOnce(SweptFault kind, const Sim::FaultPoint& point) const;
    void recover(SweepScenario& scenario, PointOutcome& outcome) const;
    juce::String firmwareProblem(Sim::SimulatedDevice& device, std::optional<std::uint16_t> expectedVersion) const;

    SweepSettings chosen;
    std::unique_ptr<SweepRepository> repository;
    std::vector<Sim::FaultPoint> requests;
};
} // namespace Varnel::Reliability
