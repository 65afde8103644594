#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether the native window is on the screen, so that what is drawn into it
// is seen. Asking waits for the window system to have handled every earlier
// request, the drawing included: X buffers requests, and the answer comes
// only after all of them.
bool isWindowOnScreen(juce::ComponentPeer& peer);
