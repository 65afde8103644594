/*
 * Parses a list or name entry as a version and a digest.
 */
#include "model/FirmwareListEntry.h"

#include "model/WellFormedText.h"

namespace Varnel
{
bool isSha256HexDigest(const juce::String& digest)
{
    return digest.length() == 64 && digest.containsOnly("0123456789abcdef");
}

bool FirmwareListEntry::parse(const juce::String& text, const juce::String& separator)
{
    if (!isWellFormedText(text))
        return false;

    // With no separator the whole text is tried as both parts, and it cannot be both.
    const int at = text.lastIndexOf(separator);
    const auto versionText = at >= 0 ? text.substring(0, at) : text;
    const auto digestText = at >= 0 ? text.substring(at + separator.length()) : text;

    sha256 = digestText.trim().toLowerCase();
    // The version is parsed even when the digest is bad.
    const bool versionValid = version.setFromText(versionText);
    return isSha256HexDigest(sha256) && versionValid;
}
} // namespace Varnel
