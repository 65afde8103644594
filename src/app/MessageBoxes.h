#pragma once

#include "update/DialogText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Varnel
{
// Every dialog of the application: the system's native message box, shown
// without blocking. The handler, when given, runs later on the message thread
// with the index of the pressed button, counted from 0 in the order given.
using ButtonHandler = std::function<void(int buttonIndex)>;

// The component dialogs open centred on (the main window's panel); none:
// the screen. Held weakly.
void setDialogAnchor(juce::Component* anchor);

void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    const juce::StringArray& buttons, ButtonHandler handler = {});

// A dialog as the core builds it (title, message, buttons, icon).
void showDialog(const DialogText& dialog, ButtonHandler handler = {});

// A warning with the single button "Close" and no handler.
void showErrorBox(const juce::String& title, const juce::String& message);

// JUCE's Linux message box is an AlertWindow whose callback receives the
// window's return code, not the button index: 1, 2, ... for the first
// buttons and 0 for the last. Maps that code back to the index.
int buttonIndexFromAlertResult(int alertResult, int buttonCount);
} // namespace Varnel
