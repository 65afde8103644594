#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel::Testing
{
// Real key presses through the X server, as a user's keyboard makes them.

// Gives the X input focus to the window holding this component, as a window
// manager does for a window the user chose, and runs the message loop until
// the window has the keyboard focus. False when it did not get it.
bool focusWindowOf(juce::Component& component);

// Presses and releases keys by their X names, such as "Tab", "shift+Tab",
// "Return", "space", "Escape" or "d".
bool pressKey(const juce::String& keys);

// The component with the keyboard focus; nullptr when none has it.
juce::Component* focusedComponent();
} // namespace Varnel::Testing
