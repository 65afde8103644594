#pragma once

#include "model/FirmwareLoadResult.h"

#include <cstdint>
#include <span>

namespace Varnel
{
// The magic and format version checks of verification, on the first bytes of
// an image: ok for the supported format, newerFormat for a later one,
// invalidContent when the magic is wrong or the bytes are shorter than a
// header.
FirmwareLoadResult checkHeaderFormat(std::span<const std::uint8_t> firstBytes);

// What verification gives an image larger than any valid one, without holding
// it: firstBytes are its first bytes (at least a header's worth), rest the
// stream of the remainder. Such an image fails the size check, so only the
// checks before it decide: newerFormat when the digest matches and the header
// announces a later format, else invalidContent. The digest is only computed
// when the header announces a later format. An image longer than maxBytes
// (-1: no limit) counts as invalid.
FirmwareLoadResult verifyOversizedImage(const juce::MemoryBlock& firstBytes, juce::InputStream& rest,
                                        const juce::String& expectedSha256, std::int64_t maxBytes = -1);
} // namespace Varnel
