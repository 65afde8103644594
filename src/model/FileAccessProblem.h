#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// What keeps a firmware file that is named but cannot be loaded from being
// read, as the end of a sentence that starts with its name ("is a folder,
// not a file"); empty when it simply does not exist or holds nothing, which
// the file rules' own sentences say.
juce::String fileAccessProblem(const juce::File& file);
} // namespace Varnel
