#pragma once

#include "cli/Console.h"

namespace Varnel::Cli
{
enum class ConfirmationAnswer
{
    confirmed,
    declined,
    // Nobody to ask: no terminal, or JSON output, and no --yes.
    nobodyToAsk,
};

// Asks "<question>? [y/N]" on the terminal unless --yes answered it already.
// Only "y" or "yes" (any case) confirms; anything else, or the end of the
// input, declines.
ConfirmationAnswer askConfirmation(const juce::String& question, bool answeredYes, bool mayPrompt, Console& console);
} // namespace Varnel::Cli
