#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace Varnel
{
// The integer value of a text as the C library's decimal conversion reads it:
// leading white space, an optional sign, then decimal digits up to the first
// other character; no digits gives 0. Unlike atoi it never overflows: values
// beyond the 64-bit range saturate.
std::int64_t cDecimalValue(const juce::String& text);
} // namespace Varnel
