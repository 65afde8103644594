#pragma once

#include "cli/CommandLineHost.h"
#include "cli/Confirmation.h"
#include "cli/DeviceEnvironment.h"
#include "cli/Report.h"

#include "update/UpdateEngine.h"

#include <memory>

namespace Varnel::Cli
{
struct SessionOptions
{
    bool answeredYes = false;
    bool mayPrompt = true;
};

// One command's dealings with the device, in the order the application's
// panel has them: detection with its refusals, the firmware list, the choice
// of device name and versions, the confirmation and the run with its result.
// Made, used and destroyed on the main thread, which is JUCE's message
// thread; only the run itself executes on a thread of its own.
class Session
{
public:
    Session(DeviceEnvironment& environment, Report& report, Console& console, SessionOptions options);
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // True when exactly one usable device answered. A device that answers
    // wrongly gets one more detection on freshly made connections, as the
    // application rebuilds its window for it. Refusals are reported. With
    // printDetails (the detect command) the device is reported as found;
    // otherwise one waiting in its bootloader with a complete firmware is
    // sent back to it first.
    bool detectDevice(bool printDetails);

    // Session check, list request and release of the USB links; on failure
    // the list failure is reported with the way to an offline update.
    bool fetchVersions(juce::StringArray& versions);

    // Device name and current version from the detection, as the checks
    // name them in their dialogs.
    void nameDevice();

    // Asks, then runs the update the engine was prepared for and reports its
    // result. Returns the exit code.
    int confirmAndRun(const juce::String& question);

    UpdateEngine& engine() { return *updateEngine; }

    DeviceType detectedType = DeviceType::invalid;
    FirmwareVersion detectedVersion;
    juce::String deviceName;
    FirmwareVersion currentVersion;
    FirmwareVersion targetVersion;

private:
    void makeEngine();
    int runUpdate();

    DeviceEnvironment& environment;
    Report& report;
    Console& console;
    const SessionOptions options;
    CommandLineHost host;
    std::unique_ptr<UpdateEngine> updateEngine;
};
} // namespace Varnel::Cli
