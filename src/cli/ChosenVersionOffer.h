#pragma once

#include "update/UpdateOffer.h"

namespace Varnel::Cli
{
// The offer for `update --to VERSION` when VERSION is not the first listed
// one, which the application never offers: the update check's decision
// between the two versions, with texts that do not call the chosen version
// the latest. A newer version keeps the check's own texts, which are true of
// it as well.
FirmwareOffer chosenVersionOffer(const juce::String& deviceName, const FirmwareVersion& current,
                                 const FirmwareVersion& chosen);
} // namespace Varnel::Cli
