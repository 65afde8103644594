#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// Why the application cannot open its window here, as one sentence for the
// terminal; empty when a display can be reached. Without one, JUCE would
// start and then hang or crash without a word.
juce::String displayUnavailableReason();
} // namespace Varnel
