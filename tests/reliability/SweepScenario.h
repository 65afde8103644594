#pragma once

#include "reliability/SweepFirmware.h"
#include "reliability/SweepSettings.h"
#include "support/EngineTestHost.h"

#include "sim/world/SimulatedWorld.h"
#include "update/UpdateEngine.h"
#include "update/UpdateOffer.h"

#include <memory>

namespace Varnel::Reliability
{
// Where the application's update check ends for a device it found.
struct UpdateCheck
{
    // Why the check stopped at a dialog before its decision; empty otherwise.
    juce::String problem;
    FirmwareVersion current;
    // The first listed version, which the application offers.
    FirmwareVersion latest;
    FirmwareOfferKind offer = FirmwareOfferKind::upToDate;

    // An update starts at once (no valid firmware) or is offered as an
    // upgrade or a downgrade, which the user takes.
    bool offersUpdate() const { return offer != FirmwareOfferKind::upToDate; }
};

// A fresh simulated world with one instrument at version 4.2 on USB-MIDI, the
// sweep's repository on the local server, and one update engine driven as
// the application drives it.
class SweepScenario
{
public:
    SweepScenario(const SweepRepository& repository, const SweepSettings& settings);
    ~SweepScenario();

    SweepScenario(const SweepScenario&) = delete;
    SweepScenario& operator=(const SweepScenario&) = delete;

    bool isReady() const { return world.isReady(); }
    juce::String error() const { return world.error(); }

    Sim::SimulatedDevice& device() { return *instrument; }
    UpdateEngine& engine() { return *job; }

    // The application's "Check for updates...": detection (with its one
    // rebuild of the job when the device does not answer properly), session
    // check, list request, release of the USB links, and the decision.
    UpdateCheck checkForUpdates();

    // One online update towards a listed version on a job thread, as behind
    // the progress window. False when it did not end.
    bool runUpdate(const juce::String& versionText);

    // Lets time pass as a user would before clicking again: until the device
    // is back and the tool can see it.
    bool waitForDevice();

private:
    void makeEngine();

    Sim::SimulatedWorld world;
    std::shared_ptr<Sim::SimulatedDevice> instrument;
    // The fixed waits on a five times faster clock: short enough for a
    // quick sweep, with room for an instrument that takes its time on a busy
    // machine.
    Testing::EngineTestHost host{ 5 };
    std::unique_ptr<MidiBackend> midi;
    std::unique_ptr<UpdateEngine> job;
    const std::chrono::milliseconds transferTimeout;
};
} // namespace Varnel::Reliability
