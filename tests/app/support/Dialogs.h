#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Varnel::Testing
{
// What a user sees of one message box.
struct DialogView
{
    juce::String title;
    juce::String message;
    juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
    juce::StringArray buttons; // in the order shown
};

// The dialogs currently open (modal alert windows), oldest first.
std::vector<juce::AlertWindow*> openDialogs();

// Runs the message loop until a dialog with this title is open; nullptr when
// none opened in time.
juce::AlertWindow* waitForDialog(const juce::String& title, int timeoutMs = 10000);

// Runs the message loop until any dialog is open; nullptr when none opened.
juce::AlertWindow* waitForAnyDialog(int timeoutMs = 10000);

DialogView describe(const juce::AlertWindow& dialog);

// Clicks the button with this text, as the user would, and runs the message
// loop until the dialog has closed and its handler has run. False when there
// is no dialog, it has no such button or it did not close.
bool press(juce::AlertWindow* dialog, const juce::String& buttonText);

// Lets everything already posted to the message loop happen.
void settle(int milliseconds = 50);

// Closes whatever dialogs are still open without running their handlers'
// actions (as the window's close button would: the last button's code).
void dismissAllDialogs();

juce::StringArray openDialogTitles();

// What a label shows of its text, laid out in its bounds as the look and
// feel draws it: the whole text, or its start and an ellipsis where the
// bounds hold no more lines.
juce::String shownText(const juce::Label& label);
} // namespace Varnel::Testing
