#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel::Testing
{
// Asks the window to close as a window manager does when the user clicks its
// close button: a WM_DELETE_WINDOW message through the X server. False when
// the message could not be sent.
bool requestWindowClose(juce::Component& window);
} // namespace Varnel::Testing
