#pragma once

#include "model/FirmwareVersion.h"

namespace Varnel
{
// One firmware of a list or a file name: its version and the SHA-256 digest
// of its .fw file (64 lower-case hex digits once parsed).
struct FirmwareListEntry
{
    FirmwareVersion version;
    juce::String sha256;

    // Reads "<version><separator><digest>", divided at the last separator.
    // True when the digest has the right form and the version text is valid.
    bool parse(const juce::String& text, const juce::String& separator);
};

// True for exactly 64 characters from "0123456789abcdef".
bool isSha256HexDigest(const juce::String& digest);
} // namespace Varnel
