#pragma once

// A simulated world with one update engine for the engine's tests: the local
// firmware server offers small images of both models, the engine's USB links
// time out quickly, and its waits run on the test host's faster clock.
#include "support/EngineTestHost.h"
#include "support/FirmwareFixtures.h"

#include "sim/world/SimulatedWorld.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Varnel::Testing
{
// The versions the test server offers for each model, newest first as the
// list shows them.
inline const juce::StringArray offeredVersions{ "4.3", "4.2", "4.0" };

// Page words of the offered image of a version: a gap, a page flagged with
// bit 31 and a page beyond the erase limit of old images, so programming and
// erasing both show in the flash.
std::vector<std::uint32_t> offeredPageWords(const juce::String& version);

// Writes the offered images of both models into the folder.
void writeOfferedRepository(const juce::File& folder);

// The usual instrument: a Tocca II at 4.2, reached over USB-MIDI only.
Sim::DeviceSettings toccaOverMidi();

class EngineFixture : public ::testing::Test
{
protected:
    // Short enough that a time-out case costs little, long enough that an
    // answering emulated device never hits it.
    static constexpr std::chrono::milliseconds linkTimeout{ 250 };

    EngineFixture();
    ~EngineFixture() override;

    std::shared_ptr<Sim::SimulatedDevice> addDevice(Sim::DeviceSettings settings = toccaOverMidi(),
                                                    Sim::UsbAttachOptions options = {});

    // Makes the engine; call after the devices present at its start are added.
    void makeEngine();

    // Hands the SysEx link the MIDI ports of the moment, as its device-list
    // watcher would.
    void refreshPorts();

    // What the update check does before offering a version: detect, session
    // check, list download, release of the USB links.
    void checkForUpdates();

    // A run as the job's thread executes it, with the message loop kept going
    // on this thread.
    void runUpdateToVersion(const juce::String& versionText);
    void runUpdateFromFile(const juce::File& file);
    // A run towards what the engine was last prepared for.
    void runPreparedUpdate();

    // The offered .fw file of a model and version, and its bytes.
    juce::File offeredFile(DeviceType model, const juce::String& version) const;
    juce::MemoryBlock offeredImage(DeviceType model, const juce::String& version) const;

    Server::FirmwareServer& server() { return world->server(); }

    ScopedTempFolder repositoryFolder;
    ScopedTempFolder scratch;
    std::unique_ptr<Sim::SimulatedWorld> world;
    EngineTestHost host;
    std::unique_ptr<MidiBackend> midi;
    std::unique_ptr<UpdateEngine> engine;
};

// The flash holds exactly the image's pages (with bit 31 as given), every
// page below the erase limit that the image does not program is erased, and
// everything else is as it was before.
::testing::AssertionResult flashHoldsImage(const Sim::FlashMemory& flash, const Sim::FlashMemory& before,
                                           const juce::MemoryBlock& image, int eraseLimit);

// Command bytes of the bootloader requests the device received, in order.
std::vector<std::uint32_t> bootloaderCommands(const Sim::SimulatedDevice& device);

// Requests the device received on one channel.
int requestCount(const Sim::SimulatedDevice& device, Sim::Channel channel,
                 std::optional<std::uint32_t> command = std::nullopt);
} // namespace Varnel::Testing
