#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel::Testing
{
// What the X server shows at a point of the screen, as a user sees it: a
// screenshot taken by another program, so it works from any thread, also
// while the application's message thread is busy. Transparent black when no
// screenshot could be taken.
juce::Colour screenPixelAt(juce::Point<int> point);

// Keeps what the screen shows now as <name>.png in the build tree's
// screenshot folder, for a person to look at after the run; false when no
// screenshot could be taken. The caller lets the windows paint first.
bool keepScreenshot(const juce::String& name);
} // namespace Varnel::Testing
