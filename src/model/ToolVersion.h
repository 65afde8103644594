#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
class ServerRequestCancellation;

// Asks the firmware server for the latest version of this tool. Returns the
// server's text, exactly as sent, when it is newer than currentVersion, and
// the empty text otherwise or when the server cannot be reached. A given
// cancellation can end the request from another thread; it then counts as
// unanswered.
juce::String checkForNewerToolVersion(const juce::String& serverBase, const juce::String& currentVersion,
                                      ServerRequestCancellation* cancellation = nullptr);

// The body of the server's tool-version answer, unchanged; empty when no
// answer could be obtained, or the body is longer than 64 KiB or no
// well-formed text.
juce::String fetchLatestToolVersion(const juce::String& serverBase, ServerRequestCancellation* cancellation = nullptr);

// Compares dotted versions part by part as decimal numbers (as the C library
// reads them: "beta" reads 0, "3rc" reads 3); missing parts count as 0.
// Returns -1, 0 or 1. Both texts must be well-formed (see WellFormedText.h).
int compareToolVersions(const juce::String& a, const juce::String& b);
} // namespace Varnel
