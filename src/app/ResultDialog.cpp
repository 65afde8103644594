#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

void MainComponent::showResult(bool success, const juce::String& errorText)
{
    if (success)
        Varnel::showMessageBox(
            juce::MessageBoxIconType::InfoIcon, "Firmware update successful",
            "Your " + deviceName + " has been successfully updated to FW " + targetVersion.text + ".", { "Close" });
    else
        Varnel::showMessageBox(juce::MessageBoxIconType::WarningIcon, "Firmware update failed",
                               "The update of your " + deviceName + " to FW " + targetVersion.text
                                   + " failed, please try again or contact support.\n\nError: " + errorText,
                               { "Close" });
}
