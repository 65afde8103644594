/*
 * Judges an image too large to hold, using only its header's format version and a SHA-256 digest.
 * The digest is streamed over the held first bytes followed by the live remainder.
 * PrefixedInputStream joins the block and the stream into one forward-only stream for JUCE's
 * SHA256. Afterwards one extra byte is probed to tell whether a length limit cut the data.
 * verifyOversizedImage can only return newerFormat or invalidContent.
 */
#include "model/OversizedImage.h"

#include "model/ByteOrder.h"
#include "model/FirmwareFileFormat.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <optional>

namespace Varnel
{
namespace Format = FirmwareFileFormat;

namespace
{
// The bytes of a block, then those of another stream from where it stands.
class PrefixedInputStream final : public juce::InputStream
{
public:
    // Holds references only: the block and the stream must outlive this object.
    PrefixedInputStream(const juce::MemoryBlock& firstBytes, juce::InputStream& rest)
        : prefix(firstBytes)
        , remainder(rest)
    {
    }

    juce::int64 getTotalLength() override
    {
        const auto restLength = remainder.getTotalLength();
        // Example: a 500-byte prefix with a 2000-byte remainder already at position 500 gives 500
        // + 2000 - 500 = 2000; an unknown remainder length gives -1.
        return restLength < 0 ? -1 : prefixSize() + restLength - remainder.getPosition();
    }

    bool isExhausted() override { return position >= prefixSize() && remainder.isExhausted(); }

    // Fills the whole request unless the end comes first: JUCE's SHA-256
    // takes a short read for the end of the data.
    int read(void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*>(destination);
        int total = 0;
        // Loops past the switch from prefix to remainder, and past short reads of the remainder,
        // until the request is filled or a read returns nothing.
        while (total < maxBytes)
        {
            const int count = readSome(out + total, maxBytes - total);
            if (count <= 0)
                break;
            total += count;
        }
        return total;
    }

    juce::int64 getPosition() override { return position; }

    // Only for reading straight through: the remainder may not seek.
    bool setPosition(juce::int64 newPosition) override { return newPosition == position; }

private:
    int readSome(char* destination, int maxBytes)
    {
        if (position < prefixSize())
        {
            // One call serves only from the prefix or only from the remainder, never both; the
            // loop in read joins them.
            const auto count = static_cast<int>(std::min<juce::int64>(maxBytes, prefixSize() - position));
            std::copy_n(static_cast<const char*>(prefix.getData()) + position, count, destination);
            position += count;
            return count;
        }
        const int count = remainder.read(destination, maxBytes);
        // A zero or failed read leaves the position unchanged.
        if (count > 0)
            position += count;
        return count;
    }

    juce::int64 prefixSize() const { return static_cast<juce::int64>(prefix.getSize()); }

    const juce::MemoryBlock& prefix;
    juce::InputStream& remainder;
    juce::int64 position = 0;
};

bool hasMagic(std::span<const std::uint8_t> bytes)
{
    // Compares exactly the magic's bytes, so the caller must pass at least that many;
    // checkHeaderFormat tests the size first.
    return std::equal(std::begin(Format::magic), std::end(Format::magic), bytes.begin(),
                      [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

std::span<const std::uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    return { static_cast<const std::uint8_t*>(block.getData()), block.getSize() };
}

// The digest of firstBytes followed by the rest of a stream, read in small
// pieces; nothing when the two hold more than maxBytes (-1: no limit).
std::optional<juce::String> sha256HexOfStreamedImage(const juce::MemoryBlock& firstBytes, juce::InputStream& rest,
                                                     std::int64_t maxBytes)
{
    PrefixedInputStream image(firstBytes, rest);
    // With a limit, SHA256 stops after maxBytes even if more data follows.
    const auto digest = juce::SHA256(image, maxBytes).toHexString();
    char probe = 0;
    // A byte left over after the limit means the image is longer than maxBytes; the empty result
    // then never equals the expected digest.
    if (maxBytes >= 0 && image.read(&probe, 1) > 0)
        return std::nullopt;
    return digest;
}
} // namespace

FirmwareLoadResult checkHeaderFormat(std::span<const std::uint8_t> firstBytes)
{
    // Byte 6, the low byte of the format version, must be 0 for any version to count.
    if (firstBytes.size() < Format::headerSize || !hasMagic(firstBytes) || firstBytes[Format::formatVersionOffset] != 0)
        return FirmwareLoadResult::invalidContent;
    // Any byte 7 other than 0x01, including a lower value such as 0x00, is reported as
    // newerFormat.
    if (readLittleEndian16(firstBytes.subspan(Format::formatVersionOffset)) != Format::supportedFormatVersion)
        return FirmwareLoadResult::newerFormat;
    return FirmwareLoadResult::ok;
}

FirmwareLoadResult verifyOversizedImage(const juce::MemoryBlock& firstBytes, juce::InputStream& rest,
                                        const juce::String& expectedSha256, std::int64_t maxBytes)
{
    // The supported format also ends in invalidContent, because an oversized image of that format
    // cannot pass the size check.
    if (checkHeaderFormat(bytesOf(firstBytes)) != FirmwareLoadResult::newerFormat)
        return FirmwareLoadResult::invalidContent;
    const auto digest = sha256HexOfStreamedImage(firstBytes, rest, maxBytes);
    // An empty digest, meaning the data was too long, compares unequal to any string.
    return digest == expectedSha256 ? FirmwareLoadResult::newerFormat : FirmwareLoadResult::invalidContent;
}
} // namespace Varnel
