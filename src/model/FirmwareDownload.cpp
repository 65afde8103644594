// Downloading one listed firmware file into the catalogue's image.
#include "model/FirmwareCatalogue.h"

#include "model/FirmwareFileFormat.h"
#include "model/FirmwareServerUrls.h"
#include "model/ServerRequest.h"

#include <algorithm>

namespace Varnel
{
namespace
{
constexpr int progressSteps = 100;

// No valid file is larger than this; reading one byte more is enough to make
// an oversized body fail verification, and a server cannot make the tool
// fill its memory.
constexpr std::int64_t bodyLimit = static_cast<std::int64_t>(FirmwareFileFormat::largestValidFileSize) + 1;
} // namespace

FirmwareListEntry FirmwareCatalogue::listedEntry(const juce::String& versionText) const
{
    for (const auto& entry : entries)
        if (entry.version.text == versionText)
            return entry;
    return {};
}

void FirmwareCatalogue::appendFromBody(juce::InputStream& body, std::int64_t maxBytes)
{
    const auto room = bodyLimit - static_cast<std::int64_t>(image.getSize());
    const auto count = maxBytes < 0 ? room : std::min(maxBytes, room);
    if (count > 0)
        body.readIntoMemoryBlock(image, static_cast<juce::pointer_sized_int>(count));
}

void FirmwareCatalogue::readFirmwareBody(juce::InputStream& body, const ProgressCallback& onProgress)
{
    const std::int64_t chunk = body.getTotalLength() / progressSteps;
    if (!onProgress || chunk <= 0)
    {
        appendFromBody(body, -1);
        return;
    }

    for (int step = 1; step < progressSteps; ++step)
    {
        appendFromBody(body, chunk);
        onProgress(step / static_cast<double>(progressSteps));
    }
    appendFromBody(body, -1);
    onProgress(1.0);
}

FirmwareLoadResult FirmwareCatalogue::downloadFirmware(const juce::String& versionText,
                                                       const ProgressCallback& onProgress)
{
    image.reset();
    const auto entry = listedEntry(versionText);
    const juce::URL url(firmwareFileUrl(firmwareServerBase, deviceType, entry));

    {
        const auto body = openServerRequest(url, juce::URL::ParameterHandling::inAddress);
        if (body == nullptr)
            return FirmwareLoadResult::downloadFailed;
        readFirmwareBody(*body, onProgress);
    } // the stream is closed before the image is examined

    if (image.getSize() == 0)
        return FirmwareLoadResult::downloadFailed;
    return verifyImage(entry);
}
} // namespace Varnel
