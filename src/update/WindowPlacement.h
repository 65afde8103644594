#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel
{
// Keeps a window that is being shown at the place and size it was given
// until the window system has settled it.
//
// On X a window manager maps a new window some time after the program asked,
// first reparenting it into a frame that it places afterwards. JUCE reads
// the window's geometry at each ConfigureNotify and takes it for the
// component's own, so a dialog caught half-placed becomes one at the
// screen's corner or at a passing size, and JUCE's next layout of it keeps
// that. Whenever the window reports bounds about another centre while it
// settles, they are put back (the program's own layout keeps the centre) (on X only: elsewhere the window system puts a
// window where it is asked). Settled means: shown, and at its bounds for a while; a window manager that insists on
// other bounds is given up on after a few seconds.
void holdPlacementUntilSettled(juce::Component& window);

// The currently modal window (the dialog, progress window or file chooser
// just shown), held as above; nothing when there is none.
void holdModalPlacementUntilSettled();
} // namespace Varnel
