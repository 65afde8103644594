#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// Every dialog the update check, the offline update and a finished run can
// show. The application draws them as message boxes; the headless front end
// prints them. Both take title, message and buttons from the functions that
// build these records, so the two never tell the user different things.
enum class DialogKind
{
    multipleDevices,
    oldBootloader,
    noDevice,
    communicationError,
    listFailure,
    upToDate,
    newFirmware,
    olderFirmware,
    offlineDownload,
    offlinePerform,
    offlineConfirmation,
    invalidFile,
    fileNotFound,
    invalidFileName,
    wrongDevice,
    updateSucceeded,
    updateFailed,
};

enum class DialogIcon
{
    information,
    warning,
};

// One dialog as the user sees it. The buttons are in their fixed order; a
// handler receives the index of the pressed one, and the last one only
// closes the dialog.
struct DialogText
{
    DialogKind kind = DialogKind::noDevice;
    DialogIcon icon = DialogIcon::information;
    juce::String title;
    juce::String message;
    juce::StringArray buttons;
};

// The first words of the button that installs an older firmware than the
// device runs: the one button the keyboard must never press by accident.
inline constexpr const char* downgradeButtonPrefix = "DOWNGRADE to FW ";

// A stable identifier for scripts ("upToDate", "wrongDevice", ...).
juce::String dialogKindName(DialogKind kind);

// A refusal: a warning with the single button "Close".
DialogText warningDialog(DialogKind kind, const juce::String& title, const juce::String& message);
} // namespace Varnel
