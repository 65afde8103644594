// Downloading one listed firmware file into the catalogue's image.
#include "model/FirmwareCatalogue.h"

#include "model/FirmwareServerUrls.h"
#include "model/ServerRequest.h"

#include <algorithm>

namespace Varnel
{
namespace
{
constexpr int progressSteps = 100;

// Of a body larger than any valid file only the header and the digest are
// taken (a later format may hold more pages); past this length it counts as
// invalid, so a server that sends without end cannot keep the run waiting.
constexpr std::int64_t longestDigestedBody = 64 * 1024 * 1024;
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
    const auto room = heldImageLimit - static_cast<std::int64_t>(image.getSize());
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

    const auto body = openServerRequest(url, juce::URL::ParameterHandling::inAddress);
    if (body == nullptr)
        return FirmwareLoadResult::downloadFailed;
    readFirmwareBody(*body, onProgress);
    if (image.getSize() == 0)
        return FirmwareLoadResult::downloadFailed;
    return verifyStreamedImage(*body, entry, longestDigestedBody);
}
} // namespace Varnel
