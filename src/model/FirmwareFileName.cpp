/*
 * Reads and builds stored firmware names: the model comes before the first hyphen, and the rest is
 * split at its last hyphen, so a pre-release version such as "1.2-beta" keeps its own hyphen.
 */
#include "model/FirmwareFileName.h"

#include "model/WellFormedText.h"

namespace Varnel
{
bool parseFirmwareNameStem(const juce::String& nameWithoutExtension, FirmwareFileNameParts& parts)
{
    if (!isWellFormedText(nameWithoutExtension))
        return false;

    // Without a hyphen the whole stem is tried as the model and the rest is empty, which the entry
    // parse rejects.
    const bool hasHyphen = nameWithoutExtension.containsChar('-');
    parts.model = deviceTypeFromText(nameWithoutExtension.upToFirstOccurrenceOf("-", false, false));
    if (parts.model == DeviceType::invalid)
        return false;

    const auto rest = hasHyphen ? nameWithoutExtension.fromFirstOccurrenceOf("-", false, false) : juce::String();
    return parts.entry.parse(rest, "-");
}

bool parseFirmwareFileName(const juce::File& file, DeviceType& model, FirmwareVersion& version)
{
    // A name that is no well-formed text is no name of the rule, and no part
    // of it may be taken.
    if (!isWellFormedText(file.getFullPathName()) || !file.existsAsFile() || file.getFileExtension() != ".fw")
        return false;

    const auto name = file.getFileNameWithoutExtension();
    // Rejecting a hyphen-free name here skips the model lookup.
    if (name.isEmpty() || !name.containsChar('-'))
        return false;

    FirmwareFileNameParts parts;
    if (!parseFirmwareNameStem(name, parts))
        return false;

    model = parts.model;
    // Only the number is taken, so the version's text and flags are rebuilt from it; the digest
    // read from the name is not returned.
    version.setFromNumber(parts.entry.version.number);
    return true;
}

juce::String firmwareFileName(DeviceType model, const FirmwareVersion& version, const juce::String& sha256)
{
    // The digest is inserted as given and is not checked here.
    return deviceTypeId(model) + "-" + version.text + "-" + sha256 + ".fw";
}
} // namespace Varnel
