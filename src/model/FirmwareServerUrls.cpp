/*
 * Builds each server address by plain concatenation onto serverBase, with no escaping of the
 * inserted parts.
 */
#include "model/FirmwareServerUrls.h"

namespace Varnel
{
juce::String firmwareListUrl(const juce::String& serverBase, DeviceType type)
{
    // The model's code is inserted as a decimal integer.
    return serverBase + "?deviceid=" + juce::String(deviceTypeCode(type));
}

juce::String firmwareFileUrl(const juce::String& serverBase, DeviceType type, const FirmwareListEntry& entry)
{
    const auto& version = entry.version;
    // Beta is checked before alpha, so beta wins if both flags are set; a release gets no folder.
    const juce::String folder = version.isBeta ? "beta/" : (version.isAlpha ? "alpha/" : "");
    return serverBase + folder + "firmware-" + deviceTypeId(type) + "-" + version.text + ".fw";
}

juce::String downloadLatestUrl(const juce::String& serverBase, DeviceType type)
{
    return firmwareListUrl(serverBase, type) + "&downloadlatest=1";
}

juce::String toolVersionUrl(const juce::String& serverBase)
{
    // juce::String(1) gives "1", so the query always asks about software 1.
    return serverBase + "versionchecker.php?software=" + juce::String(1);
}

juce::String usageStatisticsUrl(const juce::String& serverBase)
{
    return serverBase + "stats.php";
}
} // namespace Varnel
