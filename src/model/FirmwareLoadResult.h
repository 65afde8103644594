#pragma once

#include "model/DeviceType.h"

namespace Varnel
{
// The common result of loading, downloading and verifying a firmware image.
enum class FirmwareLoadResult
{
    ok = 0,
    downloadFailed = 1,
    fileMissing = 2,
    invalidName = 3,
    invalidContent = 4,
    newerFormat = 5,
};

// The enumerator's name, for tools and logs ("ok", "invalidContent", ...).
juce::String firmwareLoadResultName(FirmwareLoadResult result);

// The sentence the update run shows when an offline file fails to load; empty
// for ok and for results a file load never gives. fileName carries its
// extension.
juce::String offlineFileLoadMessage(FirmwareLoadResult result, const juce::String& fileName);

// The sentence for an offline file built for another model than the connected
// one.
juce::String incompatibleFileMessage(const juce::String& fileName, DeviceType connectedModel);

// The sentence the update run shows when a listed firmware fails to download
// or verify; empty for ok and for results a download never gives.
juce::String firmwareDownloadMessage(FirmwareLoadResult result, const juce::String& versionText);
} // namespace Varnel
