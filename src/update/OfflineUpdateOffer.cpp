#include "update/OfflineUpdateOffer.h"

#include "model/FirmwareCatalogue.h"
#include "model/FirmwareFileName.h"
#include "model/WellFormedText.h"

namespace Varnel
{
namespace
{
// The extension as the user's file name shows it: from the last "." on when
// that comes after the last path separator.
juce::String extensionOfPath(const juce::String& path)
{
    const int dot = path.lastIndexOfChar('.');
    const int separator = juce::jmax(path.lastIndexOfChar('\\'), path.lastIndexOfChar('/'));
    return dot > separator ? path.substring(dot) : juce::String();
}

DialogText invalidFileDialog()
{
    return warningDialog(DialogKind::invalidFile, "Invalid file",
                         "The selected file is not a valid firmware file (.fw). Please select a valid firmware file.");
}

DialogText fileNotFoundDialog()
{
    return warningDialog(DialogKind::fileNotFound, "File not found / failed to read",
                         "The selected firmware file could not be found / failed to be read. Please select a valid "
                         "firmware file.");
}

OfflineFileDecision refusal(DialogText dialog)
{
    return { OfflineFileVerdict::refuse, std::move(dialog) };
}

DialogText confirmationDialog(DeviceType model, const FirmwareVersion& current, const FirmwareVersion& target)
{
    auto message = "Your " + deviceTypeName(model) + " is currently on FW " + current.text + ". This file is FW "
                   + target.text + ".\n\nAre you sure you want to load this firmware?";
    juce::String firstButton;
    if (current.number == target.number)
        firstButton = "Reload the FW " + target.text;
    else if (current.isNewerThan(target))
    {
        message << "\n\nIMPORTANT: downgrading might mess up the device settings!";
        firstButton = downgradeButtonPrefix + target.text;
    }
    else
        firstButton = "Upgrade to FW " + target.text;

    return { DialogKind::offlineConfirmation,
             DialogIcon::information,
             "Loading offline firmware",
             message,
             { firstButton, "See Changelog", "Close" } };
}

// The refusals that read the whole file, as the update run reads it before it
// writes anything; none for a file that would load.
std::optional<DialogText> contentRefusal(const juce::File& file)
{
    switch (FirmwareCatalogue().loadFromFile(file))
    {
    case FirmwareLoadResult::ok: return std::nullopt;
    case FirmwareLoadResult::fileMissing: return fileNotFoundDialog();
    case FirmwareLoadResult::newerFormat:
        // Without the file's name, which can be as long as the path allows.
        return warningDialog(DialogKind::invalidFile, "Invalid file",
                             "The selected firmware file is using a newer file format - please make sure you are "
                             "using the latest version of this software.");
    case FirmwareLoadResult::invalidName:
    case FirmwareLoadResult::invalidContent:
    case FirmwareLoadResult::downloadFailed: break;
    }
    return invalidFileDialog();
}
} // namespace

DialogText offlineDownloadDialog(DeviceType model, const juce::String& downloadAddress)
{
    return { DialogKind::offlineDownload,
             DialogIcon::information,
             "Offline Update - Download",
             "You can perform an offline update by download the firmware file yourself, and then loading it in this "
             "tool.\n\nFor a "
                 + deviceTypeName(model) + ", you can download it from " + downloadAddress + "\n\n",
             { "Copy URL", "Open Browser", "Cancel" } };
}

DialogText offlinePerformDialog(DeviceType model, bool addressCopied)
{
    const juce::String done = addressCopied ? "URL copied to clipboard." : "Browser opened.";
    return { DialogKind::offlinePerform,
             DialogIcon::information,
             "Offline Update - Perform update",
             done + "\n\nOnce you have the firmware file (*.fw), you can load it here\n\n",
             { "Load *.fw file to update " + deviceTypeName(model), "Cancel" } };
}

std::optional<DialogText> offlineFilePathRefusal(const juce::File& file)
{
    const auto path = file.getFullPathName();
    // No part of a path that is no well-formed text may be taken, not even its
    // extension.
    if (!isWellFormedText(path) || extensionOfPath(path) != ".fw")
        return invalidFileDialog();
    if (path.isEmpty() || !file.existsAsFile())
        return fileNotFoundDialog();
    return std::nullopt;
}

OfflineFileDecision decideOfflineFile(const juce::File& file, DeviceType detectedType, const FirmwareVersion& current,
                                      FirmwareVersion& target)
{
    if (auto refusedPath = offlineFilePathRefusal(file))
        return refusal(std::move(*refusedPath));

    auto fileModel = DeviceType::invalid;
    if (!current.isValid())
    {
        // Nothing to compare against: the job checks the file before it
        // installs anything. The name still tells the result which version
        // is going in, when it can be read.
        parseFirmwareFileName(file, fileModel, target);
        return { OfflineFileVerdict::installAtOnce, std::nullopt };
    }

    if (!parseFirmwareFileName(file, fileModel, target))
        return refusal(warningDialog(DialogKind::invalidFileName, "Invalid file name",
                                     "The selected firmware file has an invalid file name. Please select a valid "
                                     "firmware file.\n\nThe file name must be in the format "
                                     "<device>-<version>-<hash>.fw"));
    if (fileModel != detectedType)
        return refusal(warningDialog(DialogKind::wrongDevice, "Wrong device",
                                     "The selected firmware file is for a different device ("
                                         + deviceTypeName(fileModel) + ") than the connected one ("
                                         + deviceTypeName(detectedType) + "). Please select a valid firmware file."));
    // A damaged file is refused now, not after the user has confirmed and the
    // run has failed on it.
    if (auto refusedContent = contentRefusal(file))
        return refusal(std::move(*refusedContent));

    return { OfflineFileVerdict::confirm, confirmationDialog(detectedType, current, target) };
}
} // namespace Varnel
