// The firmware list: its request, its text format and its order.
#include "model/FirmwareCatalogue.h"

#include "model/FirmwareServerUrls.h"
#include "model/ServerRequest.h"
#include "model/WellFormedText.h"

namespace Varnel
{
namespace
{
const juce::String listMarker = "FWLIST:";

// Every list of distinct versions fits: at most 3 x 128 x 128 items of fewer
// than 80 bytes each.
constexpr std::int64_t listBodyLimit = 4 * 1024 * 1024;

// Newest first: -1 when a is newer, 1 when b is newer, 0 for equal numbers,
// so entries of the same version end up next to each other.
struct NewestFirst
{
    static int compareElements(const FirmwareListEntry& a, const FirmwareListEntry& b)
    {
        if (a.version.isNewerThan(b.version))
            return -1;
        if (b.version.isNewerThan(a.version))
            return 1;
        return 0;
    }
};

juce::String unreachableMessage(const juce::String& url)
{
    return "Unable to download list from " + url + " - please check your internet connection";
}

juce::String emptyListMessage(const juce::String& url)
{
    return "The list downloaded from " + url + " was empty - please check your internet connection";
}

juce::String invalidListMessage(const juce::String& url)
{
    return "The list downloaded from " + url + " was invalid - please try again and contact support";
}

juce::String noFirmwareMessage(DeviceType type)
{
    return "There seems to be no firmware available for your device " + deviceTypeName(type)
           + " - please contact support";
}
} // namespace

juce::String FirmwareCatalogue::downloadList(DeviceType type)
{
    deviceType = normalisedDeviceType(type);
    clearEntries();

    const auto url = firmwareListUrl(firmwareServerBase, type);
    ReceivedText body;
    {
        const auto stream = openServerRequest(juce::URL(url), juce::URL::ParameterHandling::inAddress);
        if (stream == nullptr)
            return unreachableMessage(url);
        body = readBodyText(*stream, listBodyLimit);
    } // the stream is closed before the body is examined

    switch (body.outcome)
    {
    case ReceivedText::Outcome::complete: break;
    // A body larger than any list is no list.
    case ReceivedText::Outcome::tooLong: return invalidListMessage(url);
    // A list cut off between two items would read as a shorter list, and
    // could hide the newest firmware.
    case ReceivedText::Outcome::cutOff: return unreachableMessage(url);
    }
    return readListBody(body.text, url);
}

juce::String FirmwareCatalogue::readListBody(const juce::String& body, const juce::String& url)
{
    clearEntries();
    if (body.isEmpty())
        return emptyListMessage(url);
    // A body that is no well-formed text is no list, and no part of it may be
    // taken.
    if (!isWellFormedText(body) || !body.startsWith(listMarker) || !parseList(body.substring(listMarker.length())))
    {
        // A list with a bad item is no list: nothing of it may be offered.
        clearEntries();
        return invalidListMessage(url);
    }
    if (entries.isEmpty())
        return noFirmwareMessage(deviceType);
    return {};
}

bool FirmwareCatalogue::parseList(const juce::String& items)
{
    clearEntries();
    // Every ";" divides, so a trailing one adds an empty item, which fails;
    // an empty text holds no items at all.
    for (const auto& item : juce::StringArray::fromTokens(items, ";", ""))
    {
        FirmwareListEntry entry;
        if (!entry.parse(item, ":"))
            return false;
        addEntry(entry);
    }
    return true;
}

void FirmwareCatalogue::clearEntries()
{
    entries.clear();
}

void FirmwareCatalogue::addEntry(const FirmwareListEntry& entry)
{
    NewestFirst order;
    entries.addSorted(order, entry);
}

juce::StringArray FirmwareCatalogue::versionTexts() const
{
    juce::StringArray texts;
    for (const auto& entry : entries)
        texts.add(entry.version.text);
    return texts;
}
} // namespace Varnel
