#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <span>

namespace Varnel
{
// JUCE's String takes for granted that it holds well-formed UTF-8: copying a
// part of one that does not (an overlong or cut-off sequence, say) sizes the
// copy by the decoded characters but copies the raw bytes, and writes past its
// buffer. Text from outside the tool (server bodies, file names, version and
// model texts) is therefore checked with these before any part of it is taken.

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF,
// no cut-off sequence.
bool isWellFormedUtf8(std::span<const std::uint8_t> bytes);

// The text's own bytes are well-formed UTF-8. Safe on any String: it only
// reads the bytes up to the terminating zero.
bool isWellFormedText(const juce::String& text);
} // namespace Varnel
