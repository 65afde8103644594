#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareVersion.h"
#include "update/DialogText.h"

#include <optional>

namespace Varnel
{
// The way to an offline update after a failed list request: where to
// download the latest firmware of the model by hand...
DialogText offlineDownloadDialog(DeviceType model, const juce::String& downloadAddress);

// ...and, once the address was copied (or opened in the browser), the offer to
// load the downloaded file.
DialogText offlinePerformDialog(DeviceType model, bool addressCopied);

enum class OfflineFileVerdict
{
    // The file is refused before anything else happens; the dialog says why.
    refuse,
    // The device reports no valid firmware: the file goes to the update job
    // without a comparison, and the job checks its name and content.
    installAtOnce,
    // Ask the user; the dialog's first button starts the update.
    confirm,
};

struct OfflineFileDecision
{
    OfflineFileVerdict verdict = OfflineFileVerdict::refuse;
    std::optional<DialogText> dialog;
};

// The first checks of a chosen firmware file, which need no device: the
// extension as the path shows it, then existence. None when both pass.
std::optional<DialogText> offlineFilePathRefusal(const juce::File& file);

// All checks of a chosen firmware file against the detected device: those of
// offlineFilePathRefusal, the name rule and the model, then the comparison of
// versions. `target` receives the version the file's
// name carries whenever the name can be read (also when the model does not
// match); otherwise it keeps its value.
OfflineFileDecision decideOfflineFile(const juce::File& file, DeviceType detectedType, const FirmwareVersion& current,
                                      FirmwareVersion& target);
} // namespace Varnel
