#pragma once

#include <juce_core/juce_core.h>

namespace Varnel::Cli
{
// Reads a firmware server base given on the command line: an absolute http
// or https address with a host and nothing after its path (no query, no
// fragment, no user name). A missing final "/" is added, since every request
// is made by appending to the base. False with the reason in `problem`.
bool readServerBase(const juce::String& text, juce::String& base, juce::String& problem);
} // namespace Varnel::Cli
