/*
 * Wraps the update check's decision for a version picked with --to. It rewrites the dialog message
 * only for the up-to-date and older-firmware kinds, so the text names the chosen version instead
 * of calling it the latest.
 */
#include "cli/ChosenVersionOffer.h"

namespace Varnel::Cli
{
FirmwareOffer chosenVersionOffer(const juce::String& deviceName, const FirmwareVersion& current,
                                 const FirmwareVersion& chosen)
{
    auto offer = decideFirmwareOffer(deviceName, current, chosen);
    if (!offer.dialog)
        return offer;

    // Other kinds keep the check's own message; the dialog's title and buttons are never changed
    // here.
    auto& dialog = *offer.dialog;
    if (offer.kind == FirmwareOfferKind::upToDate)
        dialog.message = "Your " + deviceName + " is already on FW " + current.text + ".";
    else if (offer.kind == FirmwareOfferKind::olderFirmware)
        dialog.message = "Your " + deviceName + " is currently on FW " + current.text + ". You chose FW " + chosen.text
                         + ".\n\nDo you want to downgrade your device to FW " + chosen.text
                         + "?\n\nIMPORTANT: downgrading might mess up the device settings!";
    return offer;
}
} // namespace Varnel::Cli
