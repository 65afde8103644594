#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Varnel
{
// One request of an exchange with the firmware server: the address and
// whether the parameters travel in it (GET) or in a form-encoded body (POST).
struct ServerHop
{
    juce::URL url;
    juce::URL::ParameterHandling parameterHandling = juce::URL::ParameterHandling::inAddress;
};

// Every 3xx answer: followed by followRedirect, or no answer at all.
bool isRedirectStatus(int statusCode);

// The address a Location header names, resolved against the address that
// was asked for: absolute, without scheme ("//host/..."), an absolute path,
// a query alone or a relative path. A fragment is dropped.
juce::String resolveRedirectLocation(const juce::String& requested, const juce::String& location);

// Whether a redirect from one address to another may be followed: only to
// http or https, and never from https to plain http, where the request (a
// POST with its body, too) and the answer would travel readable and
// changeable by anyone on the way.
bool mayRedirect(const juce::String& from, const juce::String& to);

// The request that follows a redirect answer, made as browsers and curl make
// it: 307 and 308 repeat the request as it was, 301, 302 and 303 ask for the
// new address with a GET. Nothing when the answer is no redirect to follow
// (another 3xx, no Location, or a target mayRedirect refuses).
std::optional<ServerHop> followRedirect(const ServerHop& hop, int statusCode,
                                        const juce::StringPairArray& responseHeaders);
} // namespace Varnel
