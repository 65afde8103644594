#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareListEntry.h"

namespace Varnel
{
// The addresses of the firmware server's requests. serverBase is an absolute
// address ending with "/"; the server's own code passes "/" to get the paths.

// serverBase + "?deviceid=" + the model's decimal code.
juce::String firmwareListUrl(const juce::String& serverBase, DeviceType type);

// serverBase + "beta/" or "alpha/" for pre-releases, then
// "firmware-<id>-<version>.fw".
juce::String firmwareFileUrl(const juce::String& serverBase, DeviceType type, const FirmwareListEntry& entry);

// The address a user opens in the browser to fetch the latest release by hand.
juce::String downloadLatestUrl(const juce::String& serverBase, DeviceType type);

// serverBase + "versionchecker.php?software=1".
juce::String toolVersionUrl(const juce::String& serverBase);

// serverBase + "stats.php"; the record travels in the POST body.
juce::String usageStatisticsUrl(const juce::String& serverBase);
} // namespace Varnel
