#pragma once

#include "model/FirmwareVersion.h"
#include "update/DialogText.h"

namespace Varnel
{
// The outcome of a finished firmware update. deviceName and target are the
// ones the check or the file checks named before the run, not re-detected
// afterwards; errorText is the run's sentence (empty on success).
DialogText updateResultDialog(bool succeeded, const juce::String& deviceName, const FirmwareVersion& target,
                              const juce::String& errorText);
} // namespace Varnel
