#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel::Testing
{
// What the X server shows at a point of the screen, as a user sees it: a
// screenshot taken by another program, so it works from any thread, also
// while the application's message thread is busy. Transparent black when no
// screenshot could be taken.
juce::Colour screenPixelAt(juce::Point<int> point);
} // namespace Varnel::Testing
