/*
 * Maps a FirmwareLoadResult to a log name or to a user-facing sentence. A separate function covers
 * each situation: an offline file, a file built for another model, and a listed download. Each
 * function returns an empty text for results that do not arise in its situation.
 */
#include "model/FirmwareLoadResult.h"

namespace Varnel
{
juce::String firmwareLoadResultName(FirmwareLoadResult result)
{
    // Every enumerator is listed and there is no default, so only a value outside the named ones
    // reaches the "unknown" return.
    switch (result)
    {
    case FirmwareLoadResult::ok: return "ok";
    case FirmwareLoadResult::downloadFailed: return "downloadFailed";
    case FirmwareLoadResult::fileMissing: return "fileMissing";
    case FirmwareLoadResult::invalidName: return "invalidName";
    case FirmwareLoadResult::invalidContent: return "invalidContent";
    case FirmwareLoadResult::newerFormat: return "newerFormat";
    }
    return "unknown";
}

juce::String offlineFileLoadMessage(FirmwareLoadResult result, const juce::String& fileName)
{
    switch (result)
    {
    // One message covers both a missing file and an empty one.
    case FirmwareLoadResult::fileMissing: return "Firmware file '" + fileName + "' does not exist or is empty";
    case FirmwareLoadResult::invalidName:
        return "Firmware file '" + fileName
               + "' has an invalid name - please do not rename the file after downloading it";
    case FirmwareLoadResult::invalidContent:
        return "The firmware file '" + fileName + "' seems to be invalid, please try again and contact support";
    case FirmwareLoadResult::newerFormat:
        return "The downloaded firmware file '" + fileName
               + "' is using a newer file format - please make sure you are using the latest version of this "
                 "software";
    // These fall through to the empty return: a file load has no download to fail, and ok needs no
    // sentence.
    case FirmwareLoadResult::ok:
    case FirmwareLoadResult::downloadFailed: break;
    }
    return {};
}

juce::String incompatibleFileMessage(const juce::String& fileName, DeviceType connectedModel)
{
    // Only the connected model is named; the file's own model is not.
    return "The firmware file '" + fileName + "' is not compatible with the connected device ("
           + deviceTypeName(connectedModel) + ")";
}

juce::String firmwareDownloadMessage(FirmwareLoadResult result, const juce::String& versionText)
{
    switch (result)
    {
    // The version text is the one the user picked from the list.
    case FirmwareLoadResult::downloadFailed:
        return "Failed to download firmware '" + versionText + "', please check your internet connection";
    case FirmwareLoadResult::invalidContent:
        return "The downloaded firmware '" + versionText
               + "' seems to be invalid, please try again and contact support";
    case FirmwareLoadResult::newerFormat:
        return "The downloaded firmware '" + versionText
               + "' is using a newer file format - please make sure you are using the latest version of this "
                 "software";
    // Names are checked only for offline files, so these two never come from a download.
    case FirmwareLoadResult::ok:
    case FirmwareLoadResult::fileMissing:
    case FirmwareLoadResult::invalidName: break;
    }
    return {};
}
} // namespace Varnel
