// A downloaded firmware image through verifyImage, against an entry made to
// match it or not.
//
// Input: one control byte, then the image.
//   bit 0: reseal the image (recompute page CRCs and trailer) so that the
//          checks behind the CRCs are reached;
//   bit 1: the entry's digest is the image's own (else one digit off);
//   bit 2: the entry's version is the header's (else the invalid version);
//   bit 3: the catalogue's model is the header's (else the other model).
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "ImageOracle.h"
#include "Rules.h"

#include <model/ByteOrder.h>
#include <model/Crc32Words.h>
#include <model/FirmwareCatalogue.h>
#include <model/FirmwareImageRecords.h>
#include <pack/FirmwarePacker.h>

namespace Varnel::Fuzz
{
namespace Format = FirmwareFileFormat;

namespace
{
constexpr std::uint8_t resealBit = 0x01;
constexpr std::uint8_t ownDigestBit = 0x02;
constexpr std::uint8_t headerVersionBit = 0x04;
constexpr std::uint8_t headerModelBit = 0x08;

std::uint16_t headerField16(const juce::MemoryBlock& image, std::size_t offset)
{
    if (image.getSize() < offset + 2)
        return 0;
    return readLittleEndian16({ static_cast<const std::uint8_t*>(image.getData()) + offset, 2 });
}

juce::String digestOneOff(const juce::String& digest)
{
    const auto last = digest.getLastCharacter();
    return digest.dropLastCharacters(1) + (last == '0' ? "1" : "0");
}

void checkVerifiedImage(const FirmwareCatalogue& catalogue, const juce::MemoryBlock& original,
                        const FirmwareListEntry& entry, Rules& rules)
{
    rules.expect(catalogue.image == original, "verification changed the image");
    rules.expect(catalogue.pageCount >= 0 && static_cast<std::size_t>(catalogue.pageCount) <= Format::maxPages,
                 "a verified image holds more pages than can be distinct");
    rules.expect(catalogue.pageNumbers.size() == catalogue.pageCount, "pageNumbers do not list every page");
    rules.expect(catalogue.imageVersion().number == entry.version.number,
                 "the verified image's version is not the entry's");

    for (int index = 0; index < catalogue.pageNumbers.size(); ++index)
    {
        const auto record = readPageRecord(catalogue.image, index);
        rules.expect(crc32Words(record.dataWords) == record.pageCrc, "a verified page fails its CRC");
        rules.expect(static_cast<std::int32_t>(record.pageWord & ~Format::pageFlagBit) == catalogue.pageNumbers[index],
                     "pageNumbers do not follow the records");
    }

    const auto toErase = catalogue.pagesToErase();
    for (int i = 0; i < toErase.size(); ++i)
    {
        rules.expect(!catalogue.pageNumbers.contains(toErase[i]), "a programmed page is also erased");
        rules.expect(toErase[i] >= Format::firstPage && toErase[i] < 48, "a page outside the erase range is erased");
        if (i > 0)
            rules.expect(toErase[i - 1] < toErase[i], "the pages to erase are not ascending");
    }
}
} // namespace

std::string checkFirmwareImage(std::span<const std::uint8_t> input)
{
    FuzzInput reader(input);
    const auto control = reader.takeByte();
    const auto imageBytes = reader.remaining();

    juce::MemoryBlock image(imageBytes.data(), imageBytes.size());
    if ((control & resealBit) != 0)
        resealFirmwareImage(image);

    FirmwareListEntry entry;
    entry.sha256 = sha256HexOf(image);
    if ((control & ownDigestBit) == 0)
        entry.sha256 = digestOneOff(entry.sha256);
    if ((control & headerVersionBit) != 0)
        entry.version.setFromNumber(headerField16(image, Format::versionOffset));

    const auto headerModel = normalisedDeviceType(headerField16(image, Format::modelOffset));
    FirmwareCatalogue catalogue;
    catalogue.deviceType = (control & headerModelBit) != 0      ? headerModel
                           : headerModel == DeviceType::pendulo ? DeviceType::tocca2
                                                                : DeviceType::pendulo;
    // replaceAll, not assignment: JUCE copies an empty block with a null
    // memcpy.
    catalogue.image.replaceAll(image.getData(), image.getSize());

    const auto result = catalogue.verifyImage(entry);
    const auto expected = referenceImageVerdict(image, entry, catalogue.deviceType);

    Rules rules;
    rules.expect(result == expected, "verifyImage disagrees with the file format's rules");
    if (result == FirmwareLoadResult::ok)
        checkVerifiedImage(catalogue, image, entry, rules);
    else
        rules.expect(catalogue.image.getSize() == 0, "a refused image was kept");
    return rules.verdict();
}
} // namespace Varnel::Fuzz
