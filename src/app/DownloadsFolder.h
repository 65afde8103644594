#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// The folder the user's browser saves downloads in: the desktop's own
// setting where it has one, else "Downloads" in the home folder. An empty
// File when there is no such folder.
juce::File userDownloadsFolder();
} // namespace Varnel
