// The file-name rule and the list-item rule on any text.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <model/FirmwareFileName.h>
#include <model/WellFormedText.h>

namespace Varnel::Fuzz
{
namespace
{
// Only texts the parser accepts are checked: an accepted entry must hold a well-formed SHA-256
// digest and a valid version, and must parse again from its version text, the separator and its
// digest.
void checkEntryRule(const juce::String& text, const juce::String& separator, Rules& rules)
{
    FirmwareListEntry entry;
    if (!entry.parse(text, separator))
        return;

    rules.expect(isSha256HexDigest(entry.sha256), "an accepted entry has a digest of the wrong form");
    rules.expect(entry.version.isValid(), "an accepted entry has the invalid version");

    FirmwareListEntry reread;
    // The reread is compared by version number and digest, not by text, so another spelling that
    // rereads to the same number still passes.
    rules.expect(reread.parse(entry.version.text + separator + entry.sha256, separator)
                     && reread.version.number == entry.version.number && reread.sha256 == entry.sha256,
                 "an accepted entry does not read back from its own text");
}

// For an accepted stem, the model must be one of the two known ones and must be the model named by
// the text before the first hyphen.
void checkNameRule(const juce::String& stem, Rules& rules)
{
    FirmwareFileNameParts parts;
    if (!parseFirmwareNameStem(stem, parts))
        return;

    rules.expect(parts.model == DeviceType::pendulo || parts.model == DeviceType::tocca2,
                 "a name of no known model was accepted");
    rules.expect(stem.containsChar('-'), "a name without a hyphen was accepted");
    rules.expect(deviceTypeFromText(stem.upToFirstOccurrenceOf("-", false, false)) == parts.model,
                 "the model was not read from the text before the first hyphen");
    rules.expect(isSha256HexDigest(parts.entry.sha256) && parts.entry.version.isValid(),
                 "an accepted name has a digest or version of the wrong form");

    // The name the tool would store such a firmware under reads back the same.
    const auto storedName = firmwareFileName(parts.model, parts.entry.version, parts.entry.sha256);
    FirmwareFileNameParts reread;
    // The stored name must end in .fw, and dropping those three characters must give a stem that
    // reads back to the same model, version number and digest.
    rules.expect(storedName.endsWith(".fw") && parseFirmwareNameStem(storedName.dropLastCharacters(3), reread)
                     && reread.model == parts.model && reread.entry.version.number == parts.entry.version.number
                     && reread.entry.sha256 == parts.entry.sha256,
                 "an accepted name does not read back from the stored name");
}

void checkModelText(const juce::String& text, Rules& rules)
{
    const auto model = deviceTypeFromText(text);
    // Any text, matched or not, must give a model that normalisedDeviceType leaves unchanged; the
    // identifier and display-name round trips are excused only for invalid.
    rules.expect(model == normalisedDeviceType(model), "a text gave a model code that names no model");
    rules.expect(deviceTypeFromText(deviceTypeId(model)) == model || model == DeviceType::invalid,
                 "a model's identifier does not read back");
    rules.expect(deviceTypeFromText(deviceTypeName(model)) == model || model == DeviceType::invalid,
                 "a model's display name does not read back");
}

// Text that is not well-formed UTF-8 must be refused before any part of it
// is taken: JUCE's String cannot copy parts of it safely.
void checkMalformedText(const juce::String& text, Rules& rules)
{
    FirmwareFileNameParts parts;
    FirmwareListEntry entry;
    FirmwareVersion version;
    // Every reader must refuse: the name rule, the list item with both separators, the version
    // reader, and the model lookup, which must give invalid.
    rules.expect(!parseFirmwareNameStem(text, parts) && !entry.parse(text, "-") && !entry.parse(text, ":")
                     && !version.setFromText(text) && deviceTypeFromText(text) == DeviceType::invalid,
                 "a malformed text was read");
}
} // namespace

std::string checkFirmwareFileName(std::span<const std::uint8_t> input)
{
    const auto text = textOf(input);

    Rules rules;
    // Malformed text goes to the refusal check alone, since the other checks take parts of the
    // text.
    if (!isWellFormedText(text))
    {
        checkMalformedText(text, rules);
        return rules.verdict();
    }
    checkNameRule(text, rules);
    // Each well-formed text is tried as a list item with both separators, '-' and ':'.
    checkEntryRule(text, "-", rules);
    checkEntryRule(text, ":", rules);
    checkModelText(text, rules);
    return rules.verdict();
}
} // namespace Varnel::Fuzz
