// What follows a click on "Check for updates...": the device detection with
// its refusals, then the firmware check that offers an update.
#include "app/FirmwareUpdateApplication.h"
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

#include "update/UpdateOffer.h"

namespace
{
const juce::String bootloaderUpgradePage = "pages/upgrade-the-pendulo-bootloader";
} // namespace

// Returns true only when detection needs neither a restart nor a dialog, so the caller's next step
// runs only for a usable device.
bool MainComponent::detectDevice()
{
    const auto result = upgrader->detect();
    // These fields are kept on the panel for later use by checkFirmwareList and loadOfflineFile.
    detectedType = Varnel::normalisedDeviceType(result.deviceType);
    detectedVersion.setFromNumber(result.firmwareVersion.number);
    hasOldBootloader = result.hasOldBootloader;
    hasMultipleDevices = result.hasMultipleDevices;
    hasCommunicationError = result.hasCommunicationError;

    // Besides the detection result, the decision weighs retryAfterRestart and the upgrader's error
    // text.
    const auto decision = Varnel::decideAfterDetection(result, retryAfterRestart, upgrader->errorMessage());

    // A device that does not answer properly gets one more try with
    // everything rebuilt before the user is told.
    if (decision.verdict == Varnel::DetectionVerdict::retryWithFreshConnections)
    {
        // The restart is only posted; returning false keeps the caller from going on with the
        // current connections.
        FirmwareUpdateApplication::requestInternalRestart();
        return false;
    }

    // Cleared once a final decision is reached, so the next detection starts with it false.
    retryAfterRestart = false;
    if (!decision.dialog)
        return true;

    // The handler stays empty except for the old-bootloader dialog, whose first button opens the
    // bootloader page.
    Varnel::ButtonHandler handler;
    if (decision.dialog->kind == Varnel::DialogKind::oldBootloader)
        handler = panelHandler(
            [](MainComponent& panel, int button)
            {
                if (button == 0)
                    panel.openInBrowser(bootloaderUpgradePage);
            });
    Varnel::showDialog(*decision.dialog, std::move(handler));
    return false;
}

void MainComponent::checkFirmwareList()
{
    // A failed session check and a failed list show the same dialog, whose first button leads into
    // the offline download path.
    const auto showListFailure = [this]
    {
        Varnel::showDialog(
            Varnel::firmwareListFailureDialog(upgrader->errorMessage()),
            panelHandler([](MainComponent& panel, int button) { panel.showOfflineDownloadDialog(button); }));
    };

    if (!upgrader->checkSession())
    {
        showListFailure();
        return;
    }

    // The version texts are read before closeUsbLinks, and the links are closed whether the list
    // came or not.
    const bool listed = upgrader->fetchFirmwareList();
    const auto versions = listed ? upgrader->versionTexts() : juce::StringArray();
    upgrader->closeUsbLinks();
    if (!listed)
    {
        showListFailure();
        return;
    }

    deviceName = Varnel::deviceTypeName(detectedType);
    currentVersion.setFromNumber(detectedVersion.number);
    // The first listed version becomes the target; an empty list gives an empty target text.
    targetVersion.setFromText(versions.isEmpty() ? juce::String() : versions[0]);

    // An offer of kind installAtOnce starts the update at once and upToDate shows its own dialog;
    // any other kind asks the user before updating.
    const auto offer = Varnel::decideFirmwareOffer(deviceName, currentVersion, targetVersion);
    if (offer.kind == Varnel::FirmwareOfferKind::installAtOnce)
    {
        upgrader->startUpdateToVersion(targetVersion.text);
        return;
    }

    if (offer.kind == Varnel::FirmwareOfferKind::upToDate)
    {
        Varnel::showDialog(*offer.dialog, panelHandler(
                                              [](MainComponent& panel, int button)
                                              {
                                                  // In the up-to-date box only the first button acts,
                                                  // opening the changelog.
                                                  if (button == 0)
                                                      panel.openInBrowser(changelogPage);
                                              }));
        return;
    }

    // The target is read when the button is pressed, not when the box opens.
    Varnel::showDialog(*offer.dialog, panelHandler(
                                          [](MainComponent& panel, int button)
                                          {
                                              // panel.targetVersion is read at press time, so a
                                              // check run while the box is open decides what gets
                                              // installed.
                                              if (button == 0)
                                                  panel.upgrader->startUpdateToVersion(panel.targetVersion.text);
                                              else if (button == 1)
                                                  panel.openInBrowser(changelogPage);
                                          }));
}
