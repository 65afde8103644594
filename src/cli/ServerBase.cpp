/*
 * Checks a command-line server address in a fixed order: scheme, spaces or control characters,
 * query or fragment, then host. The first failure stops the check and writes the quoted text with
 * its reason to `problem`; on success the base always ends in "/".
 */
#include "cli/ServerBase.h"

namespace Varnel::Cli
{
namespace
{
const juce::String hostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";

bool hasControlOrSpace(const juce::String& text)
{
    for (const auto character : text)
        if (character <= ' ' || character == 0x7F)
            return true;
    return false;
}

juce::String schemeOf(const juce::String& text)
{
    for (const auto* scheme : { "http://", "https://" })
        if (text.startsWithIgnoreCase(scheme))
            return scheme;
    return {};
}

bool fail(juce::String& problem, const juce::String& reason)
{
    problem = reason;
    return false;
}
} // namespace

bool readServerBase(const juce::String& text, juce::String& base, juce::String& problem)
{
    const auto shown = "'" + text + "'";
    const auto scheme = schemeOf(text);
    if (scheme.isEmpty())
        return fail(problem, shown + " is not an absolute http:// or https:// address");
    if (hasControlOrSpace(text))
        return fail(problem, shown + " contains spaces or control characters");
    if (text.containsAnyOf("?#"))
        return fail(problem, shown + " must not carry a query or a fragment");

    const auto afterScheme = text.substring(scheme.length());
    const auto host = afterScheme.upToFirstOccurrenceOf("/", false, false);
    if (host.isEmpty() || !host.containsOnly(hostCharacters) || host.startsWithChar(':'))
        return fail(problem, shown + " has no valid host name");

    base = text.endsWithChar('/') ? text : text + "/";
    return true;
}
} // namespace Varnel::Cli
