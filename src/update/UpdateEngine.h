#pragma once

#include "midi/MIDISysExComm.h"
#include "model/FirmwareCatalogue.h"
#include "model/FirmwareFileFormat.h"
#include "model/ServerEndpoints.h"
#include "update/DetectionResult.h"
#include "update/EngineHost.h"
#include "usb/UsbLinks.h"

#include <functional>
#include <memory>
#include <span>

namespace Varnel
{
// How the device was reached by the last connection attempt.
enum class ConnectionKind : std::int32_t
{
    none = 0,
    usbMidi = 1,
    vendorInterface = 2,
    bootloader = 3,
};

// The update job without its window: it owns every device link and the
// firmware catalogue, finds and identifies the device, and runs one firmware
// update at a time. The application's FirmwareUpgrader and the headless front
// end both drive this class, so they run exactly the same steps.
//
// One thread at a time uses it: the message thread between runs, the job's
// thread during a run.
class UpdateEngine
{
public:
    UpdateEngine(EngineHost& host, MidiBackend& midiBackend, ServerEndpoints endpoints);
    ~UpdateEngine();

    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // What a device check does with a device that waits in its bootloader
    // although it holds a complete firmware.
    enum class WaitingDevice
    {
        startFirmware, // sends it back to its firmware and checks again
        leaveAsFound,  // reports it as found (an inspection)
    };

    // Between runs.
    DetectionResult detect(WaitingDevice waitingDevice = WaitingDevice::startFirmware);
    bool checkSession();
    void closeUsbLinks();
    bool fetchFirmwareList();
    juce::String downloadLatestUrl() const;
    juce::StringArray versionTexts() const;

    // Prepare the next run: towards a version of the current list, or from a
    // file. The caller then starts the run on the job's thread.
    void prepareUpdateToVersion(const juce::String& versionText);
    void prepareUpdateFromFile(const juce::File& file);

    // One run, on the job's thread. Afterwards `succeeded` and `errorMessage`
    // tell the outcome.
    void run();

    // The message handed to the completion handler: empty on success.
    juce::String outcomeMessage() const;

    // Device discovery and identification.
    bool identifyBootloader();
    bool identifyVendor();
    bool identifyMidi();
    bool connectDevice();

    // Bootloader programming.
    bool runStep(const char* label, const std::function<bool()>& request);
    // A step whose one accepted answer is the plain "done" word; lastResult
    // receives the link result of its last call.
    bool runOkStep(const char* label, const std::function<LinkResult(std::uint32_t&)>& request, LinkResult& lastResult);
    std::uint32_t transferPage(std::span<const std::uint32_t, FirmwareFileFormat::pageDataWords> words,
                               std::uint32_t crc, juce::String& message);
    bool connectBootloader();
    bool verifyFirmware(const juce::String& versionText);
    bool programFirmware(const juce::String& versionText);

    // Back from the bootloader to the normal firmware. When restartResult is
    // given it receives the result of a failed restart request (ok when the
    // request went through but the device was not found again).
    bool restartDevice(bool resetProgress, LinkResult* restartResult, bool sendStatistics,
                       const juce::String& versionText);

    std::unique_ptr<BootloaderLink> bootloaderLink;
    FirmwareCatalogue catalogue;
    MIDISysExComm sysexLink;
    std::unique_ptr<VendorLink> vendorLink;
    std::int32_t selectedVersionIndex = -1;
    juce::File offlineFile;
    juce::String errorMessage;
    DeviceType deviceModel = DeviceType::invalid;
    std::uint16_t deviceVersion = FirmwareVersion::invalidNumber;
    ConnectionKind connectionKind = ConnectionKind::none;
    bool succeeded = false;

private:
    void runFirmwareUpdate();
    bool loadFirmwareFile();
    bool fetchFirmwareFile(const juce::String& versionText);
    bool programPages();
    bool eraseEmptyPages();
    bool waitForBootloader();
    bool waitForFirmwarePorts(bool resetProgress);
    // The device in its bootloader after a failed run, waited for while it
    // comes back to the bus; false when it is not there.
    bool bootloaderAfterFailedRun();
    // The device found is in its bootloader with a complete firmware (its
    // version is recorded), and no other device is connected.
    bool waitsAloneWithFirmware();
    // Sends a device found waiting in its bootloader with a complete
    // firmware back to that firmware, and finds it again.
    void startFirmwareOfWaitingDevice();
    bool stopRequested() const;
    juce::String linkError(LinkResult result) const;
    bool failWith(const juce::String& message);
    bool failWithLink(LinkResult result);

    EngineHost& host;
    ServerEndpoints endpoints;
};
} // namespace Varnel
