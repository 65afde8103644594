// Installing a firmware file the user downloaded by hand: the way there from
// a failed list request, the file checks and the confirmation.
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

#include "update/OfflineUpdateOffer.h"

void MainComponent::showOfflineDownloadDialog(int buttonIndex)
{
    // Only the first button of the list-failure dialog leads on; any other index ends the offline
    // path.
    if (buttonIndex != 0)
        return;

    // The address is fetched once and captured, so the follow-up dialog copies or opens exactly
    // the address that was shown.
    const auto address = upgrader->downloadLatestUrl();
    Varnel::showDialog(
        Varnel::offlineDownloadDialog(detectedType, address),
        panelHandler([address](MainComponent& panel, int button) { panel.showOfflinePerformDialog(address, button); }));
}

void MainComponent::showOfflinePerformDialog(const juce::String& downloadAddress, int buttonIndex)
{
    // Button 0 copies the address and button 1 opens it in the browser; any other index, including
    // a dismissed box, ends here.
    if (buttonIndex >= 2 || buttonIndex < 0)
        return;

    if (buttonIndex == 0)
        environment.desktop->copyToClipboard(downloadAddress);
    else
        environment.desktop->openInBrowser(juce::URL(downloadAddress));

    // The flag tells the dialog builder whether the address went to the clipboard (button 0)
    // rather than to the browser.
    Varnel::showDialog(Varnel::offlinePerformDialog(detectedType, buttonIndex == 0),
                       panelHandler(
                           [](MainComponent& panel, int button)
                           {
                               if (button == 0)
                                   panel.openFileChooser();
                           }));
}

void MainComponent::loadOfflineFile(const juce::File& file)
{
    // The next file dialog of the session starts where the user was.
    lastOfflineFileFolder = file.getParentDirectory();
    // The folder is remembered before the checks, so even a refused file sets where the next
    // dialog starts.
    if (const auto refusal = Varnel::offlineFilePathRefusal(file))
    {
        Varnel::showDialog(*refusal);
        return;
    }

    deviceName = Varnel::deviceTypeName(detectedType);
    // The current version is rebuilt from the last detection before the decision compares it with
    // the file.
    currentVersion.setFromNumber(detectedVersion.number);

    const auto decision = Varnel::decideOfflineFile(file, detectedType, currentVersion, targetVersion);
    // An installAtOnce verdict starts at once, refuse shows its dialog, and only confirm falls
    // through to ask the user.
    switch (decision.verdict)
    {
    case Varnel::OfflineFileVerdict::installAtOnce: upgrader->startUpdateFromFile(file); return;
    case Varnel::OfflineFileVerdict::refuse: Varnel::showDialog(*decision.dialog); return;
    case Varnel::OfflineFileVerdict::confirm: break;
    }

    // The path is captured as text, and the file is rebuilt from it when the button is pressed.
    const auto path = file.getFullPathName();
    Varnel::showDialog(*decision.dialog, panelHandler(
                                             [path](MainComponent& panel, int button)
                                             {
                                                 if (button == 0)
                                                     panel.upgrader->startUpdateFromFile(juce::File(path));
                                                 else if (button == 1)
                                                     panel.openInBrowser(changelogPage);
                                             }));
}
