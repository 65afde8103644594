/*
 * Settles the update's confirmation: --yes confirms without asking, no permission to prompt or no
 * terminal on standard input gives nobodyToAsk, and otherwise one typed line decides.
 */
#include "cli/Confirmation.h"

#include "cli/Terminal.h"

#include <iostream>
#include <string>

namespace Varnel::Cli
{
ConfirmationAnswer askConfirmation(const juce::String& question, bool answeredYes, bool mayPrompt, Console& console)
{
    if (answeredYes)
        return ConfirmationAnswer::confirmed;
    if (!mayPrompt || !standardInputIsTerminal())
        return ConfirmationAnswer::nobodyToAsk;

    console.printPrompt(question + "? [y/N] ");
    std::string line;
    // End of input declines; the empty line moves past the unanswered prompt.
    if (!std::getline(std::cin, line))
    {
        console.printLine({});
        return ConfirmationAnswer::declined;
    }
    const auto answer = juce::String::fromUTF8(line.c_str()).trim().toLowerCase();
    return answer == "y" || answer == "yes" ? ConfirmationAnswer::confirmed : ConfirmationAnswer::declined;
}
} // namespace Varnel::Cli
