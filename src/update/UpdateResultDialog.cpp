/*
 * Builds the closing dialog of a run. Success gives an information dialog with a single Close
 * button; failure gives a warning that names the device, the target version and the run's error
 * text.
 */
#include "update/UpdateResultDialog.h"

namespace Varnel
{
DialogText updateResultDialog(bool succeeded, const juce::String& deviceName, const FirmwareVersion& target,
                              const juce::String& errorText)
{
    if (succeeded)
        return { DialogKind::updateSucceeded,
                 DialogIcon::information,
                 "Firmware update successful",
                 "Your " + deviceName + " has been successfully updated to FW " + target.text + ".",
                 { "Close" } };

    return warningDialog(DialogKind::updateFailed, "Firmware update failed",
                         "The update of your " + deviceName + " to FW " + target.text
                             + " failed, please try again or contact support.\n\nError: " + errorText);
}
} // namespace Varnel
