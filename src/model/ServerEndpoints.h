#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// The two outside services of the maker: the firmware server, which the tool
// calls, and the web site, whose pages it only opens in the browser. Both
// bases are absolute addresses ending with "/". The built-in values are fixed
// when the product is built; tests and front ends hand the core other bases.
struct ServerEndpoints
{
    juce::String firmwareServerBase;
    juce::String websiteBase;
};

ServerEndpoints defaultServerEndpoints();

// Pages of the web site opened from the dialogs.
juce::String supportPageUrl(const ServerEndpoints& endpoints);
juce::String changelogPageUrl(const ServerEndpoints& endpoints);
juce::String bootloaderInstructionsPageUrl(const ServerEndpoints& endpoints);
} // namespace Varnel
