// The firmware list: a server body through the list download's checks.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <model/FirmwareCatalogue.h>

namespace Varnel::Fuzz
{
namespace
{
// Passed to readListBody and expected back inside its refusal sentences; the .invalid domain is
// reserved and never resolves.
const juce::String listUrl = "https://firmware.fuzz.invalid/?deviceid=16";
const juce::String listMarker = "FWLIST:";

// The only refusals accepted here, matched word for word; the third names Tocca II because the
// catalogue's model is set to tocca2.
bool isListSentence(const juce::String& message)
{
    return message == "The list downloaded from " + listUrl + " was empty - please check your internet connection"
           || message == "The list downloaded from " + listUrl + " was invalid - please try again and contact support"
           || message == "There seems to be no firmware available for your device Tocca II - please contact support";
}

void checkAcceptedList(const FirmwareCatalogue& catalogue, const juce::String& body, Rules& rules)
{
    rules.expect(body.startsWith(listMarker), "a body without the list marker was accepted");
    rules.expect(!catalogue.entries.isEmpty(), "an accepted list has no entries");

    // The body after the marker is split at each ';', and the number of pieces must equal the
    // number of entries, so every item became exactly one entry.
    const auto items = juce::StringArray::fromTokens(body.substring(listMarker.length()), ";", "");
    rules.expect(items.size() == catalogue.entries.size(), "the entries of an accepted list are not one per item");
    rules.expect(catalogue.versionTexts().size() == catalogue.entries.size(), "versionTexts lost an entry");

    for (int i = 0; i < catalogue.entries.size(); ++i)
    {
        const auto& entry = catalogue.entries.getReference(i);
        rules.expect(isSha256HexDigest(entry.sha256), "an accepted entry has a digest of the wrong form");
        rules.expect(entry.version.isValid(), "an accepted entry has the invalid version");

        FirmwareVersion reread;
        rules.expect(reread.setFromText(entry.version.text) && reread.number == entry.version.number,
                     "an accepted entry's version text does not read back to its number");
        // Neighbours are compared with isNewerThan, so equal versions may sit side by side; only
        // an entry newer than the one before it breaks the order.
        if (i > 0)
            rules.expect(!entry.version.isNewerThan(catalogue.entries.getReference(i - 1).version),
                         "the entries are not newest first");
    }
}
} // namespace

std::string checkFirmwareListBody(std::span<const std::uint8_t> input)
{
    const auto body = textOf(input);

    FirmwareCatalogue catalogue("https://firmware.fuzz.invalid/");
    catalogue.deviceType = DeviceType::tocca2;
    const auto message = catalogue.readListBody(body, listUrl);

    Rules rules;
    // An empty message means the list was accepted; any other message is a refusal.
    if (message.isEmpty())
    {
        checkAcceptedList(catalogue, body, rules);
    }
    else
    {
        rules.expect(isListSentence(message), "a refused list gave no sentence of its own");
        rules.expect(catalogue.entries.isEmpty(), "a refused list left entries to offer");
        // An empty body must get the empty sentence, and a non-empty body must not.
        rules.expect(body.isEmpty() == message.contains(" was empty "), "an empty body was not called empty");
    }
    return rules.verdict();
}
} // namespace Varnel::Fuzz
