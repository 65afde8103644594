// Downloading listed firmware files from a real server on 127.0.0.1.
#include "support/ServerFixtures.h"

#include <model/FirmwareCatalogue.h>

#include <gtest/gtest.h>

#include <span>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
namespace Format = FirmwareFileFormat;

std::string bytesOf(const juce::MemoryBlock& block)
{
    // An empty block gives an empty string without reading its data pointer.
    if (block.getSize() == 0)
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

Server::ScriptedResponse fileAnswer(const juce::MemoryBlock& image)
{
    // Only the body is set; every other field keeps the ScriptedResponse default.
    Server::ScriptedResponse response;
    response.body = bytesOf(image);
    return response;
}

// A catalogue whose list holds the image under the version, as a list
// download would leave it.
FirmwareCatalogue listedCatalogue(const juce::String& base, DeviceType model, const juce::MemoryBlock& image,
                                  const juce::String& version)
{
    // The entry is made by entryFor from this image, so it can differ from what the server sends
    // when a test serves other bytes.
    FirmwareCatalogue catalogue(base);
    catalogue.deviceType = model;
    catalogue.addEntry(entryFor(image, version));
    return catalogue;
}

struct ProgressLog
{
    std::vector<double> values;
    // The callback captures this, so the log must outlive every call to it.
    FirmwareCatalogue::ProgressCallback callback()
    {
        return [this](double value) { values.push_back(value); };
    }
};

// Expects k/100 for k = 1 to 99, then exactly 1.0: values[0] is 0.01, values[98] is 0.99 and
// values[99] is 1.0.
void expectHundredSteps(const std::vector<double>& values)
{
    ASSERT_EQ(values.size(), 100u);
    for (std::size_t k = 1; k < 100; ++k)
        EXPECT_DOUBLE_EQ(values[k - 1], static_cast<double>(k) / 100.0);
    EXPECT_EQ(values.back(), 1.0);
}

juce::MemoryBlock sampleImage(DeviceType model, const juce::String& version)
{
    return packFirmwareImage(imageContentWithPageRange(model, version, 4, 8));
}

const juce::String downloadFailedSentence = "Failed to download firmware '3.1', please check your internet connection";
const juce::String invalidSentence =
    "The downloaded firmware '3.1' seems to be invalid, please try again and contact support";
const juce::String newerFormatSentence = "The downloaded firmware '3.1' is using a newer file format - please make "
                                         "sure you are using the latest version of this software";

// A download of Tocca II 3.1 that must fail: what the server answers, the
// image the list names, and what the catalogue must make of it.
struct FailedDownload
{
    const char* what;
    Server::ScriptedResponse answer;
    // The image the catalogue's list entry is made from; it can differ from the bytes in answer.
    juce::MemoryBlock listed;
    FirmwareLoadResult result;
    // How many times the progress callback must be called.
    std::size_t progressCalls;
    juce::String message;
};

void expectFailedDownloads(LocalFirmwareServer& local, std::span<const FailedDownload> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case replaces the script for the same path on one shared server, but gets a new
        // catalogue.
        local.server().script("/firmware-tocca2-3.1.fw", c.answer);
        auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, c.listed, "3.1");

        ProgressLog progress;
        const auto result = catalogue.downloadFirmware("3.1", progress.callback());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(firmwareDownloadMessage(result, "3.1"), c.message);
        // A failed download always leaves the catalogue without an image.
        EXPECT_EQ(catalogue.image.getSize(), 0u);
        EXPECT_EQ(progress.values.size(), c.progressCalls);
    }
}
} // namespace

// With the length announced, the whole file arrives in one request and progress comes as the
// hundred steps checked by expectHundredSteps.
TEST(FirmwareDownload, AnnouncedLengthGivesNinetyNineStepsAndTheLast)
{
    LocalFirmwareServer local;
    const auto image = local.publish(DeviceType::tocca2, "3.1", 5);
    auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, image, "3.1");

    ProgressLog progress;
    EXPECT_EQ(catalogue.downloadFirmware("3.1", progress.callback()), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image, image);
    expectHundredSteps(progress.values);
    ASSERT_EQ(local.server().requests().size(), 1u);
    EXPECT_EQ(local.server().requests()[0].target, "/firmware-tocca2-3.1.fw");
}

// The requests show that a "-beta" version is fetched from /beta/ and an "-alpha" version from
// /alpha/, in the order they were asked for.
TEST(FirmwareDownload, PreReleasesComeFromTheirFolders)
{
    LocalFirmwareServer local;
    const auto beta = local.publish(DeviceType::pendulo, "3.2-beta");
    const auto alpha = local.publish(DeviceType::pendulo, "3.3-alpha");
    auto catalogue = listedCatalogue(local.base(), DeviceType::pendulo, beta, "3.2-beta");
    catalogue.addEntry(entryFor(alpha, "3.3-alpha"));

    EXPECT_EQ(catalogue.downloadFirmware("3.2-beta"), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image, beta);
    EXPECT_EQ(catalogue.downloadFirmware("3.3-alpha"), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image, alpha);

    const auto requests = local.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/beta/firmware-pendulo-3.2-beta.fw");
    EXPECT_EQ(requests[1].target, "/alpha/firmware-pendulo-3.3-alpha.fw");
}

// The body comes in 1500-byte pieces with 5 ms pauses and no length; all of it is read, but no
// progress is reported at all.
TEST(FirmwareDownload, NoAnnouncedLengthReadsAllWithoutProgress)
{
    LocalFirmwareServer local;
    const auto image = sampleImage(DeviceType::tocca2, "3.1");
    auto answer = fileAnswer(image);
    answer.announceLength = false;
    answer.pieceSize = 1500;
    answer.pauseMilliseconds = 5;
    local.server().script("/firmware-tocca2-3.1.fw", answer);
    auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, image, "3.1");

    ProgressLog progress;
    EXPECT_EQ(catalogue.downloadFirmware("3.1", progress.callback()), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image, image);
    EXPECT_TRUE(progress.values.empty());
}

// The length is announced, but a body under 100 bytes still gives no progress calls.
TEST(FirmwareDownload, ShortAnnouncedBodyGivesNoProgress)
{
    LocalFirmwareServer local;
    const auto image = packFirmwareImage(imageContent(DeviceType::tocca2, "3.1", {}));
    ASSERT_LT(image.getSize(), 100u);
    local.server().script("/firmware-tocca2-3.1.fw", fileAnswer(image));
    auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, image, "3.1");

    ProgressLog progress;
    EXPECT_EQ(catalogue.downloadFirmware("3.1", progress.callback()), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image.getSize(), image.getSize());
    EXPECT_TRUE(progress.values.empty());
}

TEST(FirmwareDownload, BadAnswersGiveTheirResultsAndSentences)
{
    LocalFirmwareServer local;
    const auto image = sampleImage(DeviceType::tocca2, "3.1");

    auto newerFormat = image;
    // The byte after formatVersionOffset is set and the image resealed; the list entry is then
    // made from this changed image.
    setByte(newerFormat, Format::formatVersionOffset + 1, 0x02);
    resealFirmwareImage(newerFormat);

    // A 404 HTML page is read as content and gives invalidContent rather than downloadFailed.
    auto errorPage = fileAnswer({});
    errorPage.status = 404;
    errorPage.contentType = "text/html";
    errorPage.body = "<html><body>404 Not Found</body></html>";

    auto closedBeforeTheBody = fileAnswer(image);
    // closeAfter 0 ends the connection before any byte of the body is sent.
    closedBeforeTheBody.closeAfter = 0;

    auto emptyBody = fileAnswer({});

    // Only the newer-format case reads a full body, so only it reports all hundred progress steps.
    const FailedDownload cases[] = {
        { "error page", errorPage, image, FirmwareLoadResult::invalidContent, 0, invalidSentence },
        { "connection closed before the body", closedBeforeTheBody, image, FirmwareLoadResult::downloadFailed, 0,
          downloadFailedSentence },
        { "empty body", emptyBody, image, FirmwareLoadResult::downloadFailed, 0, downloadFailedSentence },
        { "newer file format", fileAnswer(newerFormat), newerFormat, FirmwareLoadResult::newerFormat, 100,
          newerFormatSentence },
    };
    expectFailedDownloads(local, cases);
}

TEST(FirmwareDownload, AConnectionClosedInTheBodyGivesAnInvalidImage)
{
    LocalFirmwareServer local;
    const auto image = sampleImage(DeviceType::tocca2, "3.1");
    // The first piece goes out; the connection is closed only once the
    // download is under way, at its first progress step.
    auto truncated = fileAnswer(image);
    truncated.pieceSize = 1000;
    truncated.closeAfter = 1000;
    truncated.gate = std::make_shared<Server::ResponseGate>();
    truncated.gateAfter = 1000;
    local.server().script("/firmware-tocca2-3.1.fw", truncated);
    auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, image, "3.1");

    std::vector<double> progress;
    const auto result = catalogue.downloadFirmware("3.1",
                                                   [&](double value)
                                                   {
                                                       // Opening the gate from the callback makes the
                                                       // server close the connection only after the
                                                       // client's first step; even so all hundred steps
                                                       // arrive, and the result is invalidContent rather
                                                       // than downloadFailed.
                                                       truncated.gate->open();
                                                       progress.push_back(value);
                                                   });
    EXPECT_EQ(result, FirmwareLoadResult::invalidContent);
    EXPECT_EQ(catalogue.image.getSize(), 0u);
    expectHundredSteps(progress);
}

TEST(FirmwareDownload, OversizedBodiesGetTheResultOfTheirDigestAndHeader)
{
    LocalFirmwareServer local;
    // A zero-filled body larger than largestValidFileSize.
    const juce::MemoryBlock zeros(Format::largestValidFileSize + 4096, true);
    // Two oversized images, one with format version 0x0200 and one with the supported version.
    const auto newer = oversizedImage(0x0200, 4 * Format::recordSize);
    const auto current = oversizedImage(Format::supportedFormatVersion, 4 * Format::recordSize);
    auto newerInPieces = fileAnswer(newer);
    newerInPieces.announceLength = false;
    newerInPieces.pieceSize = 1500;

    // Oversized bodies are read to the end: 100 steps when the length is announced and none when
    // it is not. newerFormat comes only when the listed entry was made from the bytes served; with
    // another file listed, or with the supported version, the result is invalidContent.
    const FailedDownload cases[] = {
        { "all zero", fileAnswer(zeros), zeros, FirmwareLoadResult::invalidContent, 100, invalidSentence },
        { "newer format", fileAnswer(newer), newer, FirmwareLoadResult::newerFormat, 100, newerFormatSentence },
        { "newer format in pieces of unknown length", newerInPieces, newer, FirmwareLoadResult::newerFormat, 0,
          newerFormatSentence },
        { "newer format, another file listed", fileAnswer(newer), current, FirmwareLoadResult::invalidContent, 100,
          invalidSentence },
        { "supported format", fileAnswer(current), current, FirmwareLoadResult::invalidContent, 100, invalidSentence },
    };
    expectFailedDownloads(local, cases);
}

TEST(FirmwareDownload, AFailedDownloadLeavesTheCatalogueUsable)
{
    LocalFirmwareServer local;
    const auto image = local.publish(DeviceType::tocca2, "3.1");
    auto catalogue = listedCatalogue(local.base(), DeviceType::tocca2, image, "3.1");

    local.server().script("/firmware-tocca2-3.1.fw", fileAnswer(juce::MemoryBlock("junk", 4)));
    // A 4-byte junk body gives invalidContent.
    EXPECT_EQ(catalogue.downloadFirmware("3.1"), FirmwareLoadResult::invalidContent);

    // With the script gone, the server sends the published file again, and the same catalogue
    // downloads it.
    local.server().clearScripts();
    EXPECT_EQ(catalogue.downloadFirmware("3.1"), FirmwareLoadResult::ok);
    EXPECT_EQ(catalogue.image, image);
}

TEST(FirmwareDownload, NoConnectionGivesTheDownloadFailedSentence)
{
    const auto image = sampleImage(DeviceType::tocca2, "3.1");
    // With no server to reach, the result is downloadFailed, no progress is reported and no image
    // is kept.
    auto catalogue = listedCatalogue(unreachableServerBase(), DeviceType::tocca2, image, "3.1");

    ProgressLog progress;
    const auto result = catalogue.downloadFirmware("3.1", progress.callback());
    EXPECT_EQ(result, FirmwareLoadResult::downloadFailed);
    EXPECT_EQ(firmwareDownloadMessage(result, "3.1"), downloadFailedSentence);
    EXPECT_EQ(catalogue.image.getSize(), 0u);
    EXPECT_TRUE(progress.values.empty());
}
