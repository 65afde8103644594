// Sending the device from its bootloader back to its normal firmware, posting
// the usage record of an update, and finding the device again.
#include "update/UpdateEngine.h"

#include "update/UsageStatistics.h"

namespace Varnel
{
namespace
{
constexpr int firmwareWaitPasses = 30;
constexpr int bootloaderReturnPasses = 30;
constexpr int passMilliseconds = 200;
} // namespace

bool UpdateEngine::bootloaderAfterFailedRun()
{
    if (bootloaderLink->ensureConnected() == LinkResult::ok)
        return true;
    // A device that was in its bootloader during the run and is off the bus
    // now is re-enumerating (a power loss, or a restart request that got
    // through): a real bus takes most of a second. Sent back to its firmware
    // at once it would be missed, and wait in its bootloader.
    if (connectionKind != ConnectionKind::bootloader)
        return false;
    for (int pass = 0; pass < bootloaderReturnPasses; ++pass)
    {
        host.wait(passMilliseconds);
        if (stopRequested())
            return false;
        if (bootloaderLink->ensureConnected() == LinkResult::ok)
            return true;
    }
    return false;
}

bool UpdateEngine::waitForFirmwarePorts(bool resetProgress)
{
    for (int pass = 0; pass < firmwareWaitPasses; ++pass)
    {
        if (resetProgress)
            host.setProgress(pass / static_cast<double>(firmwareWaitPasses) * 0.89 + 0.1);
        host.wait(passMilliseconds);
        if (stopRequested())
            return false;
        // The port lists are kept current on the message thread while this
        // thread waits; opening works on them. A wait on the message thread
        // itself (a device check) reads them here.
        if (juce::MessageManager::existsAndIsCurrentThread())
            sysexLink.refreshDeviceLists();
        if (sysexLink.openDevice())
            return true;
    }
    return false;
}

void UpdateEngine::startFirmwareOfWaitingDevice()
{
    restartDevice(false, nullptr, false, {});
    closeUsbLinks();
    connectDevice();
}

bool UpdateEngine::restartDevice(bool resetProgress, LinkResult* restartResult, bool sendStatistics,
                                 const juce::String& versionText)
{
    if (resetProgress)
        host.setProgress(0.0);
    if (restartResult != nullptr)
        *restartResult = LinkResult::ok;

    LinkResult result = LinkResult::ok;
    const bool restarted = runOkStep(
        "restart to normal firmware",
        [&](std::uint32_t& reply) { return bootloaderLink->sendCommand(UsbProtocol::restartToFirmware, reply); },
        result);
    if (!restarted && restartResult != nullptr)
        *restartResult = result;

    // The record reports the attempt, whether or not the device restarts.
    if (sendStatistics)
        postUsageStatistics(endpoints, makeUsageStatisticsRecord(deviceModel, deviceVersion, versionText));

    if (!restarted || !waitForFirmwarePorts(resetProgress))
        return false;

    return identifyVendor() || identifyMidi();
}
} // namespace Varnel
