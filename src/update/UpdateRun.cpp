// One firmware update, online or offline, on the job's thread.
#include "update/UpdateEngine.h"

namespace Varnel
{
void UpdateEngine::run()
{
    // Reset first so that every early return, including a failed session check, reports failure.
    succeeded = false;
    if (!checkSession())
        return;

    runFirmwareUpdate();

    // A failed run never leaves a device that still answers in its bootloader.
    // The identification after that restart reports its own misses (a device
    // without vendor interface is "not found" there); the user must still
    // read why the run failed.
    if (!succeeded && bootloaderAfterFailedRun())
    {
        // The restart's own identification can overwrite errorMessage, so the run's reason is
        // saved here and put back afterwards.
        const auto reasonForFailure = errorMessage;
        // This recovery restart does not reset progress, asks for no restart result, sends no
        // statistics and carries no version text.
        restartDevice(false, nullptr, false, {});
        errorMessage = reasonForFailure;
    }

    // The links are closed whatever the outcome, and only after the recovery restart that still
    // needs them.
    closeUsbLinks();
}

void UpdateEngine::runFirmwareUpdate()
{
    juce::String versionText;

    // A non-empty offlineFile, set by prepareUpdateFromFile, selects the offline path.
    // prepareUpdateToVersion clears it.
    if (offlineFile != juce::File())
    {
        host.setStatusMessage("Loading firmware file " + offlineFile.getFileName() + "...");
        if (!loadFirmwareFile() || stopRequested())
            return;
        // On the offline path the version comes from the loaded image, not from the file name.
        versionText = catalogue.imageVersion().text;
    }
    else
    {
        host.setStatusMessage("Connecting to download service...");
        host.setProgress(0.0);
        if (!fetchFirmwareList())
            return;

        host.setProgress(1.0);
        // The index, not the text chosen earlier, picks the target from the
        // list just downloaded.
        const auto texts = catalogue.versionTexts();
        // Guards against a text that was not found when the run was prepared (index -1), and
        // against a new list that is shorter than the one the choice was made from.
        if (selectedVersionIndex < 0 || selectedVersionIndex >= texts.size())
        {
            errorMessage = "This firmware version is invalid, please select a valid version";
            return;
        }
        versionText = texts[selectedVersionIndex];
        if (stopRequested())
            return;

        host.setStatusMessage("Downloading firmware " + versionText + "...");
        if (!fetchFirmwareFile(versionText) || stopRequested())
            return;
    }

    host.setStatusMessage("Verifying firmware " + versionText + "...");
    if (!verifyFirmware(versionText) || stopRequested())
        return;

    host.setStatusMessage("Updating device firmware to " + versionText + "...");
    if (!programFirmware(versionText) || stopRequested())
        return;

    host.setStatusMessage("Waiting for device to restart...");
    LinkResult restartResult = LinkResult::ok;
    // Progress is reset for the restart, and restartResult receives the result of a failed restart
    // request.
    if (!restartDevice(true, &restartResult, true, versionText))
    {
        // A false return with restartResult still ok means the request went through but the device
        // was not found again.
        errorMessage = restartResult != LinkResult::ok
                           ? "Upgrade was successful, but failed to restart the device: " + linkError(restartResult)
                           : juce::String("Update was successful, but failed to reconnect to the device after "
                                          "restarting");
        return;
    }
    if (stopRequested())
        return;

    FirmwareVersion target;
    target.setFromText(versionText);
    // For this check to pass, deviceVersion must hold the version of the device found after the
    // restart.
    if (target.number != deviceVersion)
    {
        errorMessage = "Update was successful, but the device did not restart with the correct firmware version";
        return;
    }
    host.setProgress(1.0);
    succeeded = true;
}

bool UpdateEngine::loadFirmwareFile()
{
    host.setProgress(0.0);
    const auto result = catalogue.loadFromFile(offlineFile);
    if (result != FirmwareLoadResult::ok)
        return failWith(offlineFileLoadMessage(result, offlineFile.getFileName()));

    // Refuses a readable file built for a model other than the connected one, after normalising
    // the detected type.
    if (catalogue.deviceType != normalisedDeviceType(deviceModel))
        return failWith(incompatibleFileMessage(offlineFile.getFileName(), deviceModel));

    host.setProgress(1.0);
    return true;
}

bool UpdateEngine::fetchFirmwareFile(const juce::String& versionText)
{
    host.setProgress(0.0);
    // The download reports its progress straight to the host as it arrives.
    const auto result =
        catalogue.downloadFirmware(versionText, [this](double progress) { host.setProgress(progress); });
    if (result != FirmwareLoadResult::ok)
        return failWith(firmwareDownloadMessage(result, versionText));

    host.setProgress(1.0);
    return true;
}
} // namespace Varnel
