/*
 * Judges an image by reading the file format straight from its raw bytes, not through
 * FirmwareCatalogue, so the image fuzzer can compare verifyImage's result with it. The checks run
 * in a fixed order: digest, header, page records, then trailer CRC, and the first failure decides.
 */
#include "ImageOracle.h"

#include <model/Crc32Words.h>

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <set>
#include <vector>

namespace Varnel::Fuzz
{
namespace
{
// Little-endian: bytes 01 02 03 04 give 0x04030201.
std::uint32_t wordAt(const std::uint8_t* bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return word;
}

std::uint16_t halfWordAt(const std::uint8_t* bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(wordAt(bytes, offset) & 0xFFFFu);
}
} // namespace

FirmwareLoadResult referenceImageVerdict(const juce::MemoryBlock& image, const FirmwareListEntry& entry,
                                         DeviceType catalogueModel)
{
    constexpr auto invalid = FirmwareLoadResult::invalidContent;
    const auto size = image.getSize();
    const auto* bytes = static_cast<const std::uint8_t*>(image.getData());

    if (size < 32)
        return invalid;
    // The digest is checked before the magic and format byte, so a wrong digest gives
    // invalidContent even for an image of a newer format.
    if (juce::SHA256(image).toHexString() != entry.sha256)
        return invalid;
    if (std::memcmp(bytes, "Vrn FW", 6) != 0 || bytes[6] != 0)
        return invalid;
    if (bytes[7] != 0x01)
        return FirmwareLoadResult::newerFormat;

    // Held in 64 bits so that 1032 times any 32-bit count cannot wrap; 124 pages need 36 + 1032 ×
    // 124 = 128004 bytes: a 32-byte header, records of a page word, a CRC and 1024 data bytes
    // each, then a 4-byte trailer CRC.
    const std::uint64_t pages = wordAt(bytes, 8);
    const auto model = halfWordAt(bytes, 12);
    const auto headerModel = (model == 1 || model == 16) ? static_cast<DeviceType>(model) : DeviceType::invalid;
    if (size != 36 + 1032 * pages || halfWordAt(bytes, 14) != entry.version.number
        || headerModel != normalisedDeviceType(catalogueModel))
        return invalid;

    std::vector<std::uint32_t> trailerWords;
    for (std::size_t offset = 0; offset < 32; offset += 4)
        trailerWords.push_back(wordAt(bytes, offset));

    std::set<std::uint32_t> seen;
    for (std::size_t page = 0; page < pages; ++page)
    {
        const std::size_t record = 32 + 1032 * page;
        const auto number = wordAt(bytes, record) & 0x7FFFFFFFu;
        std::vector<std::uint32_t> data;
        for (std::size_t offset = 0; offset < 1024; offset += 4)
            data.push_back(wordAt(bytes, record + 8 + offset));
        const auto storedCrc = wordAt(bytes, record + 4);
        if (number < 4 || number > 127 || !seen.insert(number).second || crc32Words(data) != storedCrc)
            return invalid;
        trailerWords.push_back(storedCrc);
    }

    if (crc32Words(trailerWords) != wordAt(bytes, size - 4))
        return invalid;
    return FirmwareLoadResult::ok;
}
} // namespace Varnel::Fuzz
