#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel
{
// The application's icon at size × size pixels, drawn from the icon the
// packages install, which is compiled in: window managers and task bars show
// it for the window. An invalid image when it cannot be drawn.
juce::Image applicationIcon(int size);
} // namespace Varnel
