// Installing a firmware file the user downloaded by hand: the way there from
// a failed list request, the file checks and the confirmation.
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

#include "model/FirmwareFileName.h"

namespace
{
using Icon = juce::MessageBoxIconType;

// The extension as the user's file name shows it: from the last "." on when
// that comes after the last path separator.
juce::String extensionOfPath(const juce::String& path)
{
    const int dot = path.lastIndexOfChar('.');
    const int separator = juce::jmax(path.lastIndexOfChar('\\'), path.lastIndexOfChar('/'));
    return dot > separator ? path.substring(dot) : juce::String();
}
} // namespace

void MainComponent::showOfflineDownloadDialog(int buttonIndex)
{
    if (buttonIndex != 0)
        return;

    const auto address = upgrader->downloadLatestUrl();
    Varnel::showMessageBox(
        Icon::InfoIcon, "Offline Update - Download",
        "You can perform an offline update by download the firmware file yourself, and then loading it in this "
        "tool.\n\nFor a "
            + Varnel::deviceTypeName(detectedType) + ", you can download it from " + address + "\n\n",
        { "Copy URL", "Open Browser", "Cancel" },
        panelHandler([address](MainComponent& panel, int button) { panel.showOfflinePerformDialog(address, button); }));
}

void MainComponent::showOfflinePerformDialog(const juce::String& downloadAddress, int buttonIndex)
{
    if (buttonIndex >= 2 || buttonIndex < 0)
        return;

    if (buttonIndex == 0)
        environment.desktop->copyToClipboard(downloadAddress);
    else
        environment.desktop->openInBrowser(juce::URL(downloadAddress));

    const juce::String done = buttonIndex == 0 ? "URL copied to clipboard." : "Browser opened.";
    Varnel::showMessageBox(Icon::InfoIcon, "Offline Update - Perform update",
                           done + "\n\nOnce you have the firmware file (*.fw), you can load it here\n\n",
                           { "Load *.fw file to update " + Varnel::deviceTypeName(detectedType), "Cancel" },
                           panelHandler(
                               [](MainComponent& panel, int button)
                               {
                                   if (button == 0)
                                       panel.openFileChooser();
                               }));
}

void MainComponent::loadOfflineFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (extensionOfPath(path) != ".fw")
    {
        Varnel::showErrorBox("Invalid file",
                             "The selected file is not a valid firmware file (.fw). Please select a valid firmware "
                             "file.");
        return;
    }
    if (path.isEmpty() || !file.existsAsFile())
    {
        Varnel::showErrorBox("File not found / failed to read",
                             "The selected firmware file could not be found / failed to be read. Please select a "
                             "valid firmware file.");
        return;
    }

    deviceName = Varnel::deviceTypeName(detectedType);
    currentVersion.setFromNumber(detectedVersion.number);

    auto fileModel = Varnel::DeviceType::invalid;
    if (!currentVersion.isValid())
    {
        // Nothing to compare against: the job checks the file before it
        // installs anything. The name still tells the result dialog which
        // version is going in, when it can be read.
        Varnel::parseFirmwareFileName(file, fileModel, targetVersion);
        upgrader->startUpdateFromFile(file);
        return;
    }

    if (!Varnel::parseFirmwareFileName(file, fileModel, targetVersion))
    {
        Varnel::showErrorBox("Invalid file name",
                             "The selected firmware file has an invalid file name. Please select a valid firmware "
                             "file.\n\nThe file name must be in the format <device>-<version>-<hash>.fw");
        return;
    }
    if (fileModel != detectedType)
    {
        Varnel::showErrorBox("Wrong device", "The selected firmware file is for a different device ("
                                                 + Varnel::deviceTypeName(fileModel) + ") than the connected one ("
                                                 + Varnel::deviceTypeName(detectedType)
                                                 + "). Please select a valid firmware file.");
        return;
    }

    auto message = "Your " + deviceName + " is currently on FW " + currentVersion.text + ". This file is FW "
                   + targetVersion.text + ".\n\nAre you sure you want to load this firmware?";
    juce::String firstButton;
    if (currentVersion.number == targetVersion.number)
        firstButton = "Reload the FW " + targetVersion.text;
    else if (currentVersion.isNewerThan(targetVersion))
    {
        message << "\n\nIMPORTANT: downgrading might mess up the device settings!";
        firstButton = "DOWNGRADE to FW " + targetVersion.text;
    }
    else
        firstButton = "Upgrade to FW " + targetVersion.text;

    Varnel::showMessageBox(Icon::InfoIcon, "Loading offline firmware", message,
                           { firstButton, "See Changelog", "Close" },
                           panelHandler(
                               [path](MainComponent& panel, int button)
                               {
                                   if (button == 0)
                                       panel.upgrader->startUpdateFromFile(juce::File(path));
                                   else if (button == 1)
                                       panel.openInBrowser(changelogPage);
                               }));
}
