#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Whether the native window is on the screen, so that what is drawn into it
// is seen. Asking waits for the window system to have handled every earlier
// request, the drawing included: X buffers requests, and the answer comes
// only after all of them.
bool isWindowOnScreen(juce::ComponentPeer& peer);

// Where the window system has the native window now, in the component's
// coordinates; none when it cannot say. JUCE keeps its own record, taken from
// the events it has read so far, which can lag behind a window manager's move.
std::optional<juce::Rectangle<int>> windowBoundsOnScreen(juce::ComponentPeer& peer);

// Whether a paint made before the window reached the screen can be lost, so
// that only a paint begun while it is on the screen shows: so on X, where a
// window manager maps a new window some time after the program asked.
// Elsewhere a window is painted only once it is shown.
bool canPaintBeforeShownBeLost();
