/*
 * Maps each dialog kind to a stable name for scripts by a linear search of a fixed table, and
 * builds the single-button warning dialogs used for refusals.
 */
#include "update/DialogText.h"

#include <array>
#include <utility>

namespace Varnel
{
namespace
{
// Pairs each DialogKind with its name; a kind left out of this table gets an empty name from
// dialogKindName.
constexpr std::array kindNames{
    std::pair{ DialogKind::multipleDevices, "multipleDevices" },
    std::pair{ DialogKind::oldBootloader, "oldBootloader" },
    std::pair{ DialogKind::noDevice, "noDevice" },
    std::pair{ DialogKind::communicationError, "communicationError" },
    std::pair{ DialogKind::listFailure, "listFailure" },
    std::pair{ DialogKind::upToDate, "upToDate" },
    std::pair{ DialogKind::newFirmware, "newFirmware" },
    std::pair{ DialogKind::olderFirmware, "olderFirmware" },
    std::pair{ DialogKind::offlineDownload, "offlineDownload" },
    std::pair{ DialogKind::offlinePerform, "offlinePerform" },
    std::pair{ DialogKind::offlineConfirmation, "offlineConfirmation" },
    std::pair{ DialogKind::invalidFile, "invalidFile" },
    std::pair{ DialogKind::fileNotFound, "fileNotFound" },
    std::pair{ DialogKind::invalidFileName, "invalidFileName" },
    std::pair{ DialogKind::wrongDevice, "wrongDevice" },
    std::pair{ DialogKind::updateSucceeded, "updateSucceeded" },
    std::pair{ DialogKind::updateFailed, "updateFailed" },
};
} // namespace

juce::String dialogKindName(DialogKind kind)
{
    for (const auto& [candidate, name] : kindNames)
        if (candidate == kind)
            return name;
    // Reached only for a kind missing from the table: the caller gets an empty string, not an
    // error.
    return {};
}

DialogText warningDialog(DialogKind kind, const juce::String& title, const juce::String& message)
{
    // Fields go in DialogText's declared order (kind, icon, title, message, buttons); "Close" is
    // the only and so last button, index 0, and it just closes the dialog.
    return { kind, DialogIcon::warning, title, message, { "Close" } };
}
} // namespace Varnel
