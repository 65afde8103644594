/*
 * Tests FirmwareCatalogue's checks on firmware images, both as a download and as a file. A
 * download uses verifyImage with a list entry and a model already set. A file uses loadFromFile,
 * whose name carries model, version and SHA-256 digest. packFirmwareImage builds a valid image;
 * setByte and setWord damage it, and resealFirmwareImage recomputes its checksums so that a test
 * reaches one particular field check. Any refused image must leave catalogue.image empty. Later
 * tests cover which pages to erase, which depends on image version, and oversized files.
 */
#include "support/FirmwareFixtures.h"

#include <model/FirmwareCatalogue.h>
#include <model/FirmwareFileName.h>
#include <model/OversizedImage.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;
namespace Format = Varnel::FirmwareFileFormat;

namespace
{
// Both ends are included, so range(4, 31) has 28 numbers; from above to gives an empty array.
juce::Array<std::int32_t> range(std::int32_t from, std::int32_t to)
{
    juce::Array<std::int32_t> numbers;
    for (auto n = from; n <= to; ++n)
        numbers.add(n);
    return numbers;
}

// Verifies an image the way a download does: entry from the list, model from
// the list request.
FirmwareLoadResult verifyAsDownload(const juce::MemoryBlock& image, const juce::String& version,
                                    DeviceType model = DeviceType::tocca2, FirmwareCatalogue* out = nullptr)
{
    // Used when the caller doesn't want to inspect the catalogue afterwards.
    FirmwareCatalogue local;
    auto& catalogue = out != nullptr ? *out : local;
    // JUCE's MemoryBlock copy hands memcpy a null pointer for an empty block.
    if (image.isEmpty())
        catalogue.image.reset();
    else
        catalogue.image = image;
    // The model is set as a download would set it; the "header model" case shows it is compared
    // with the image header.
    catalogue.deviceType = model;
    // entryFor builds the entry from this same image, so its digest matches unless a test passes a
    // different image.
    return catalogue.verifyImage(entryFor(image, version));
}

juce::MemoryBlock sample()
{
    // Pages are listed out of order, 6, 4, 5, so tests can see that file order is kept.
    return packFirmwareImage(imageContent(DeviceType::tocca2, "3.2", { 6, 4, 5 }));
}
} // namespace

TEST(FirmwareCatalogueVerify, AcceptsAValidImageAndKeepsFileOrder)
{
    FirmwareCatalogue catalogue;
    ASSERT_EQ(verifyAsDownload(sample(), "3.2", DeviceType::tocca2, &catalogue), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.pageCount, 3);
    EXPECT_EQ(catalogue.pageNumbers, (juce::Array<std::int32_t>{ 6, 4, 5 }));
    // The stored image is the whole file, of the size fileSizeFor gives for three records.
    EXPECT_EQ(catalogue.image.getSize(), Format::fileSizeFor(3));
    EXPECT_EQ(catalogue.imageVersion().text, "3.2");
}

TEST(FirmwareCatalogueVerify, RefusesEveryBrokenField)
{
    struct Case
    {
        const char* what;
        std::function<void(juce::MemoryBlock&)> edit;
        bool reseal;
        FirmwareLoadResult expected;
    };
    // With reseal true the checksums are recomputed after the edit, so only the damaged field can
    // cause a refusal. With false they are left stale, so a CRC or size check refuses. Pages 3 and
    // 128 fail while 4 to 127 pass, and a set top bit in a page word is accepted.
    const Case cases[] = {
        { "unchanged", [](auto&) {}, false, FirmwareLoadResult::ok },
        { "format byte 7 = 2", [](auto& i) { setByte(i, 7, 0x02); }, true, FirmwareLoadResult::newerFormat },
        { "format byte 6 = 1", [](auto& i) { setByte(i, 6, 0x01); }, true, FirmwareLoadResult::invalidContent },
        { "magic", [](auto& i) { setByte(i, 0, 'v'); }, true, FirmwareLoadResult::invalidContent },
        { "page 3", [](auto& i) { setWord(i, recordOffset(1), 3); }, true, FirmwareLoadResult::invalidContent },
        { "page 128", [](auto& i) { setWord(i, recordOffset(1), 128); }, true, FirmwareLoadResult::invalidContent },
        { "repeated page", [](auto& i) { setWord(i, recordOffset(2), 6); }, true, FirmwareLoadResult::invalidContent },
        { "page flag bit", [](auto& i) { setWord(i, recordOffset(1), 0x80000004u); }, true, FirmwareLoadResult::ok },
        { "page CRC", [](auto& i) { setByte(i, recordOffset(1) + Format::recordDataOffset + 9, 0); }, false,
          FirmwareLoadResult::invalidContent },
        { "trailer CRC", [](auto& i) { setByte(i, i.getSize() - 1, 0); }, false, FirmwareLoadResult::invalidContent },
        { "header model", [](auto& i) { setByte(i, Format::modelOffset, 1); }, true,
          FirmwareLoadResult::invalidContent },
        { "header model unknown", [](auto& i) { setByte(i, Format::modelOffset, 5); }, true,
          FirmwareLoadResult::invalidContent },
        { "header version", [](auto& i) { setByte(i, Format::versionOffset, 0x03); }, true,
          FirmwareLoadResult::invalidContent },
        { "page count too small", [](auto& i) { setWord(i, Format::pageCountOffset, 2); }, true,
          FirmwareLoadResult::invalidContent },
        // 36 + 1032 * N wraps to the real size in 32-bit arithmetic.
        { "lying page count", [](auto& i) { setWord(i, Format::pageCountOffset, 3u + (1u << 29)); }, true,
          FirmwareLoadResult::invalidContent },
        { "one byte more", [](auto& i) { i.append("\0", 1); }, false, FirmwareLoadResult::invalidContent },
        { "truncated record", [](auto& i) { i.setSize(recordOffset(1) + 100); }, false,
          FirmwareLoadResult::invalidContent },
        { "header only", [](auto& i) { i.setSize(Format::headerSize); }, false, FirmwareLoadResult::invalidContent },
        { "31 bytes", [](auto& i) { i.setSize(31); }, false, FirmwareLoadResult::invalidContent },
        { "empty", [](auto& i) { i.reset(); }, false, FirmwareLoadResult::invalidContent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto image = sample();
        // The edit comes before resealing, so the recomputed checksums cover the damaged bytes.
        c.edit(image);
        if (c.reseal)
            resealFirmwareImage(image);
        FirmwareCatalogue catalogue;
        const auto result = verifyAsDownload(image, "3.2", DeviceType::tocca2, &catalogue);
        EXPECT_EQ(result, c.expected);
        if (result != FirmwareLoadResult::ok)
        {
            // Every refusal, whichever check fails, must clear the image.
            EXPECT_EQ(catalogue.image.getSize(), 0u) << "a refused image must not stay in memory";
        }
    }
}

TEST(FirmwareCatalogueVerify, DigestIsCheckedBeforeTheFormat)
{
    auto image = sample();
    // The newer format byte is resealed, but the entry's digest comes from the unedited sample.
    // The digest mismatch wins, so a newer format is reported only for an image whose digest
    // matches.
    setByte(image, 7, 0x02);
    resealFirmwareImage(image);
    FirmwareCatalogue catalogue;
    catalogue.image = image;
    catalogue.deviceType = DeviceType::tocca2;
    auto entry = entryFor(sample(), "3.2");
    EXPECT_EQ(catalogue.verifyImage(entry), FirmwareLoadResult::invalidContent);
}

TEST(FirmwareCatalogueVerify, FlagBitIsIgnoredAndStripped)
{
    FirmwareCatalogue catalogue;
    // 0x80000005 has the flag bit set and must be stored as page 5.
    const auto image = packFirmwareImage(imageContent(DeviceType::pendulo, "2.0", { 0x80000005u, 4 }));
    ASSERT_EQ(verifyAsDownload(image, "2.0", DeviceType::pendulo, &catalogue), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.pageNumbers, (juce::Array<std::int32_t>{ 5, 4 }));
}

TEST(FirmwareCatalogueVerify, ImageWithoutPagesIsValid)
{
    FirmwareCatalogue catalogue;
    const auto image = packFirmwareImage(imageContent(DeviceType::tocca2, "4.0", {}));
    // 36 bytes is 36 + 1032 * N with N = 0.
    ASSERT_EQ(image.getSize(), 36u);
    ASSERT_EQ(verifyAsDownload(image, "4.0", DeviceType::tocca2, &catalogue), FirmwareLoadResult::ok);
    // Without pages, every page from 4 up to the version's limit is erased: 31 for 4.0, 47 for
    // 4.1.
    EXPECT_EQ(catalogue.pagesToErase(), range(4, 31));

    const auto newer = packFirmwareImage(imageContent(DeviceType::tocca2, "4.1", {}));
    ASSERT_EQ(verifyAsDownload(newer, "4.1", DeviceType::tocca2, &catalogue), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.pagesToErase(), range(4, 47));
}

TEST(FirmwareCatalogueVerify, PagesToEraseDependOnTheImageVersion)
{
    struct Case
    {
        const char* version;
        std::int32_t limit;
    };
    // Versions up to 4.0, including 4.0 pre-releases, stop at 31; 4.1 and later, including
    // 4.1-alpha, stop at 47.
    for (const auto& c : { Case{ "4.0", 31 }, Case{ "4.0-beta", 31 }, Case{ "4.0-alpha", 31 }, Case{ "3.9", 31 },
                           Case{ "4.1", 47 }, Case{ "4.1-alpha", 47 }, Case{ "5.0", 47 } })
    {
        SCOPED_TRACE(c.version);
        FirmwareCatalogue catalogue;
        // Pages 4 to 19 are present, so erasing starts at 20.
        const auto image = packFirmwareImage(imageContentWithPageRange(DeviceType::tocca2, c.version, 4, 19));
        ASSERT_EQ(verifyAsDownload(image, c.version, DeviceType::tocca2, &catalogue), FirmwareLoadResult::ok);
        EXPECT_EQ(catalogue.pagesToErase(), range(20, c.limit));
    }

    const FirmwareCatalogue empty;
    // A catalogue with no image reports version number 0xFFFF and erases up to 47.
    EXPECT_EQ(empty.imageVersion().number, 0xFFFF);
    EXPECT_EQ(empty.pagesToErase(), range(4, 47));
}

TEST(FirmwareCatalogueVerify, FullImageHasNoPagesToErase)
{
    FirmwareCatalogue catalogue;
    // Pages 4 to 127 are 124 pages, the full range, so nothing is left to erase.
    const auto image = packFirmwareImage(imageContentWithPageRange(DeviceType::tocca2, "4.1", 4, 127));
    ASSERT_EQ(verifyAsDownload(image, "4.1", DeviceType::tocca2, &catalogue), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.pageCount, 124);
    EXPECT_TRUE(catalogue.pagesToErase().isEmpty());
}

TEST(FirmwareCatalogueLoad, ReachesEveryFileResult)
{
    ScopedTempFolder temp;
    const auto image = sample();
    const auto digest = sha256HexOf(image);
    // A valid name is the model identifier, the version and the lower-case hex digest, then ".fw".
    const auto validName = "tocca2-3.2-" + digest + ".fw";

    struct Case
    {
        juce::String name;
        juce::MemoryBlock content;
        FirmwareLoadResult expected;
    };
    auto newerFormat = image;
    setByte(newerFormat, 7, 0x02);
    // Resealed and later named with its own digest, so only the format byte can explain the
    // result.
    resealFirmwareImage(newerFormat);

    // An upper-case digest or another extension is still accepted. A wrong version, model or
    // digest in a well-formed name gives invalidContent, not invalidName. A bad name wins over
    // missing content, and "3.02" is refused as a name.
    const Case cases[] = {
        { validName, image, FirmwareLoadResult::ok },
        { "tocca2-3.2-" + digest.toUpperCase() + ".fw", image, FirmwareLoadResult::ok },
        { "tocca2-3.2-" + digest + ".bin", image, FirmwareLoadResult::ok },
        { "tocca2-3.2-" + sha256HexOf(newerFormat) + ".fw", newerFormat, FirmwareLoadResult::newerFormat },
        { "tocca2-3.3-" + digest + ".fw", image, FirmwareLoadResult::invalidContent },
        { "pendulo-3.2-" + digest + ".fw", image, FirmwareLoadResult::invalidContent },
        { "tocca2-3.2-" + juce::String::repeatedString("0", 64) + ".fw", image, FirmwareLoadResult::invalidContent },
        { "tocca2-3.2-" + digest + ".fw", juce::MemoryBlock(), FirmwareLoadResult::fileMissing },
        { "firmware-3.2-" + digest + ".fw", juce::MemoryBlock(), FirmwareLoadResult::invalidName },
        { "firmware-3.2-" + digest + ".fw", image, FirmwareLoadResult::invalidName },
        { "tocca2.fw", image, FirmwareLoadResult::invalidName },
        { "tocca2-3.2-" + digest.dropLastCharacters(1) + ".fw", image, FirmwareLoadResult::invalidName },
        { "tocca2-3.02-" + digest + ".fw", image, FirmwareLoadResult::invalidName },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = writeFile(temp.folder(), c.name, c.content);
        FirmwareCatalogue catalogue;
        EXPECT_EQ(catalogue.loadFromFile(file), c.expected);
        // The image is kept exactly when loading succeeds.
        EXPECT_EQ(catalogue.image.getSize() != 0, c.expected == FirmwareLoadResult::ok);
        // Deleting matters: the fileMissing case reuses the first case's name with empty content.
        file.deleteFile();
    }
}

TEST(FirmwareCatalogueLoad, MissingPathsAndFoldersAreMissingFiles)
{
    ScopedTempFolder temp;
    FirmwareCatalogue catalogue;
    // A missing file, a folder and a default juce::File all count as missing.
    EXPECT_EQ(catalogue.loadFromFile(temp.file("tocca2-3.2-x.fw")), FirmwareLoadResult::fileMissing);
    EXPECT_EQ(catalogue.loadFromFile(temp.folder()), FirmwareLoadResult::fileMissing);
    EXPECT_EQ(catalogue.loadFromFile(juce::File()), FirmwareLoadResult::fileMissing);
}

TEST(FirmwareCatalogueLoad, ModelComesFromTheName)
{
    ScopedTempFolder temp;
    const auto image = packFirmwareImage(imageContent(DeviceType::pendulo, "2.1", { 4 }));
    const auto file = writeFirmwareFile(image, DeviceType::pendulo, versionFromText("2.1"), temp.folder());
    FirmwareCatalogue catalogue;
    // Set to tocca2 first, to show that loading replaces the model with the one in the name.
    catalogue.deviceType = DeviceType::tocca2;
    ASSERT_EQ(catalogue.loadFromFile(file), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.deviceType, DeviceType::pendulo);
    EXPECT_EQ(catalogue.imageVersion().text, "2.1");
}

TEST(FirmwareCatalogueLoad, OversizedFilesGetTheResultOfTheirDigestAndHeader)
{
    ScopedTempFolder temp;
    const auto newer = oversizedImage(0x0200, 2 * Format::recordSize);
    const auto muchLargerNewer = oversizedImage(0x0300, 8 * 1024 * 1024);
    const auto current = oversizedImage(Format::supportedFormatVersion, 2 * Format::recordSize);
    const auto formatByte6 = oversizedImage(0x0101, 2 * Format::recordSize);
    // One byte over the largest valid size, so this file takes the oversized path.
    const juce::MemoryBlock zeros(Format::largestValidFileSize + 1, true);

    struct Case
    {
        const char* what;
        juce::MemoryBlock content;
        juce::String digestInName;
        FirmwareLoadResult expected;
    };
    // Every oversized file is refused. It reports newerFormat only when its header declares a
    // newer format and its digest matches the name. A supported format, format byte 6 set, or
    // another file's digest gives invalidContent.
    const Case cases[] = {
        { "all zero", zeros, sha256HexOf(zeros), FirmwareLoadResult::invalidContent },
        { "newer format", newer, sha256HexOf(newer), FirmwareLoadResult::newerFormat },
        { "newer format, 8 MiB more", muchLargerNewer, sha256HexOf(muchLargerNewer), FirmwareLoadResult::newerFormat },
        { "newer format, another file's digest", newer, sha256HexOf(current), FirmwareLoadResult::invalidContent },
        { "supported format", current, sha256HexOf(current), FirmwareLoadResult::invalidContent },
        { "format byte 6 set", formatByte6, sha256HexOf(formatByte6), FirmwareLoadResult::invalidContent },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = writeFile(temp.folder(), "tocca2-3.1-" + c.digestInName + ".fw", c.content);
        FirmwareCatalogue catalogue;
        const auto result = catalogue.loadFromFile(file);
        EXPECT_EQ(result, c.expected);
        // Even newerFormat keeps no image.
        EXPECT_EQ(catalogue.image.getSize(), 0u);
        if (c.expected == FirmwareLoadResult::newerFormat)
        {
            EXPECT_EQ(offlineFileLoadMessage(result, file.getFileName()),
                      "The downloaded firmware file '" + file.getFileName()
                          + "' is using a newer file format - please make sure you are using the latest version of "
                            "this software");
        }
        file.deleteFile();
    }
}

TEST(FirmwareCatalogueVerify, AnOversizedImageCountsUpToItsLengthLimit)
{
    const auto newer = oversizedImage(0x0200, 3 * Format::recordSize);
    const auto length = static_cast<std::int64_t>(newer.getSize());
    // Only the first largestValidFileSize + 1 bytes are held; the rest is passed as a stream.
    const juce::MemoryBlock firstBytes(newer.getData(), Format::largestValidFileSize + 1);

    struct Case
    {
        std::int64_t maxBytes;
        FirmwareLoadResult expected;
    };
    // With -1 or a limit equal to the length the check succeeds; one byte less gives
    // invalidContent.
    for (const auto& c : { Case{ -1, FirmwareLoadResult::newerFormat }, Case{ length, FirmwareLoadResult::newerFormat },
                           Case{ length - 1, FirmwareLoadResult::invalidContent } })
    {
        SCOPED_TRACE(c.maxBytes);
        // false makes the stream read newer's memory without copying it, so newer must outlive the
        // stream.
        juce::MemoryInputStream rest(static_cast<const char*>(newer.getData()) + firstBytes.getSize(),
                                     newer.getSize() - firstBytes.getSize(), false);
        EXPECT_EQ(verifyOversizedImage(firstBytes, rest, sha256HexOf(newer), c.maxBytes), c.expected);
    }
}
