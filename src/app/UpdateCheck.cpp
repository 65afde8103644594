// What follows a click on "Check for updates...": the device detection with
// its refusals, then the firmware check that offers an update.
#include "app/FirmwareUpdateApplication.h"
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

namespace
{
using Icon = juce::MessageBoxIconType;

const juce::String bootloaderUpgradePage = "pages/upgrade-the-pendulo-bootloader";
} // namespace

bool MainComponent::detectDevice()
{
    const auto result = upgrader->detect();
    detectedType = Varnel::normalisedDeviceType(result.deviceType);
    detectedVersion.setFromNumber(result.firmwareVersion.number);
    hasOldBootloader = result.hasOldBootloader;
    hasMultipleDevices = result.hasMultipleDevices;
    hasCommunicationError = result.hasCommunicationError;

    if (detectedType != Varnel::DeviceType::invalid)
    {
        retryAfterRestart = false;
        if (hasMultipleDevices)
        {
            Varnel::showErrorBox("Multiple devices connected",
                                 "Multiple Varnel devices are connected, please connect one device only.");
            return false;
        }
        if (hasOldBootloader)
        {
            Varnel::showMessageBox(Icon::InfoIcon, "Upgrade bootloader first",
                                   "Your Pendulo has an old bootloader, please upgrade it first, then go back here to "
                                   "update the firmware.",
                                   { "Bootloader Upgrade Instructions", "Close" },
                                   panelHandler(
                                       [](MainComponent& panel, int button)
                                       {
                                           if (button == 0)
                                               panel.openInBrowser(bootloaderUpgradePage);
                                       }));
            return false;
        }
        return true;
    }

    if (!hasCommunicationError)
    {
        Varnel::showErrorBox("No device connected",
                             "No Varnel device detected over USB. Please make sure your device is connected.\n\nSee "
                             "the Tocca manual for more troubleshooting information.");
        retryAfterRestart = false;
        return false;
    }

    // A device that does not answer properly gets one more try with
    // everything rebuilt before the user is told.
    if (!retryAfterRestart)
    {
        FirmwareUpdateApplication::requestInternalRestart();
        return false;
    }

    Varnel::showErrorBox("Failed to communicate with device",
                         "A Varnel device was detected with errors:\n" + upgrader->errorMessage()
                             + "\n\nPlease try restarting this application.\n\nSee also the Tocca manual for more "
                               "troubleshooting information.");
    retryAfterRestart = false;
    return false;
}

void MainComponent::checkFirmwareList()
{
    const auto showListFailure = [this]
    {
        Varnel::showMessageBox(
            Icon::WarningIcon, "Failed to download firmware list",
            "The list of available firmwares for your device could not be retrieved:\n\n" + upgrader->errorMessage(),
            { "Update offline", "Close" },
            panelHandler([](MainComponent& panel, int button) { panel.showOfflineDownloadDialog(button); }));
    };

    if (!upgrader->checkSession())
    {
        showListFailure();
        return;
    }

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
    targetVersion.setFromText(versions.isEmpty() ? juce::String() : versions[0]);

    if (!currentVersion.isValid())
    {
        upgrader->startUpdateToVersion(targetVersion.text);
        return;
    }

    // The target is read when the button is pressed, not when the box opens.
    const auto offerHandler = panelHandler(
        [](MainComponent& panel, int button)
        {
            if (button == 0)
                panel.upgrader->startUpdateToVersion(panel.targetVersion.text);
            else if (button == 1)
                panel.openInBrowser(changelogPage);
        });

    if (currentVersion.number == targetVersion.number)
    {
        Varnel::showMessageBox(Icon::InfoIcon, "Up to date",
                               "Your " + deviceName
                                   + " already has the latest firmware.\n\nCurrent firmware version: FW "
                                   + currentVersion.text,
                               { "See Changelog", "Close" },
                               panelHandler(
                                   [](MainComponent& panel, int button)
                                   {
                                       if (button == 0)
                                           panel.openInBrowser(changelogPage);
                                   }));
    }
    else if (currentVersion.isNewerThan(targetVersion))
    {
        Varnel::showMessageBox(Icon::InfoIcon, "Older firmware available",
                               "Your " + deviceName + " is currently on FW " + currentVersion.text
                                   + ". The latest public FW is " + targetVersion.text
                                   + ".\n\nDo you want to downgrade your device to FW " + targetVersion.text + "?"
                                   + "\n\nIMPORTANT: downgrading might mess up the device settings!",
                               { "DOWNGRADE to FW " + targetVersion.text, "See Changelog", "Close" }, offerHandler);
    }
    else
    {
        Varnel::showMessageBox(Icon::InfoIcon, "New firmware available",
                               "The current firmware of your " + deviceName + " is FW " + currentVersion.text
                                   + "\n\nNew firmware available: FW " + targetVersion.text,
                               { "Upgrade", "See Changelog", "Close" }, offerHandler);
    }
}
