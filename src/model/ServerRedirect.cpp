/*
 * Decides by hand how a request to the firmware server follows an HTTP redirect. followRedirect
 * takes the hop that was asked for, the status and the headers. It follows only 301, 302, 303, 307
 * and 308 with a non-blank Location, and resolves that Location against the requested address with
 * resolveRedirectLocation. It lets mayRedirect refuse the target, and builds the next hop, keeping
 * a POST and its parameters only for 307 and 308. The helpers split addresses by plain text
 * search, not by juce::URL parsing.
 */
#include "model/ServerRedirect.h"

namespace Varnel
{
namespace
{
juce::String schemeOf(const juce::String& address)
{
    const auto colon = address.indexOfChar(':');
    // No colon, or one at index 0, means no scheme; letters before the first colon do count, so a
    // relative "host:8080/x" reads as scheme "host" and is then refused by mayRedirect.
    if (colon <= 0)
        return {};
    const auto scheme = address.substring(0, colon);
    const bool wellFormed = juce::CharacterFunctions::isLetter(scheme[0])
                            && scheme.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return wellFormed ? scheme.toLowerCase() : juce::String();
}

// "scheme://authority" of an absolute address.
juce::String originOf(const juce::String& address)
{
    // Only called with the requested address, which is absolute; the authority runs from after
    // "://" to the first "/", "?" or "#", or to the end.
    const auto authorityStart = address.indexOf("://") + 3;
    const auto pathStart = address.indexOfAnyOf("/?#", authorityStart);
    return pathStart < 0 ? address : address.substring(0, pathStart);
}

juce::String withoutQueryOrFragment(const juce::String& address)
{
    const auto end = address.indexOfAnyOf("?#");
    return end < 0 ? address : address.substring(0, end);
}

// The address as it is asked for: with its query, and for a POST without
// the parameters, which travel in the body.
juce::String requestedAddress(const ServerHop& hop)
{
    return hop.url.toString(hop.parameterHandling == juce::URL::ParameterHandling::inAddress);
}

bool repeatsTheRequest(int statusCode)
{
    return statusCode == 307 || statusCode == 308;
}

bool isFollowedStatus(int statusCode)
{
    return statusCode == 301 || statusCode == 302 || statusCode == 303 || repeatsTheRequest(statusCode);
}
} // namespace

bool isRedirectStatus(int statusCode)
{
    return statusCode >= 300 && statusCode < 400;
}

juce::String resolveRedirectLocation(const juce::String& requested, const juce::String& location)
{
    // Trimmed and cut at "#", so "page#top" resolves as "page" and no fragment reaches the next
    // request.
    const auto target = location.trim().upToFirstOccurrenceOf("#", false, false);
    if (schemeOf(target).isNotEmpty())
        return target;
    if (target.startsWith("//"))
        return schemeOf(requested) + ":" + target;
    if (target.startsWithChar('/'))
        return originOf(requested) + target;
    // From here the target is relative to the requested path, stripped of its own query and
    // fragment; an empty target reuses that path, and "?page=2" replaces the old query.
    const auto requestedPath = withoutQueryOrFragment(requested);
    if (target.isEmpty() || target.startsWithChar('?'))
        return requestedPath + target;
    const auto folderEnd = requestedPath.lastIndexOfChar('/');
    const auto folder = folderEnd < originOf(requested).length() ? originOf(requested) + "/"
                                                                 : requestedPath.substring(0, folderEnd + 1);
    return folder + target;
}

bool mayRedirect(const juce::String& from, const juce::String& to)
{
    const auto target = schemeOf(to);
    if (target == "https")
        return true;
    // An https target always passes; an http target passes unless the source was https; any other
    // scheme, or none, is refused.
    return target == "http" && schemeOf(from) != "https";
}

std::optional<ServerHop> followRedirect(const ServerHop& hop, int statusCode,
                                        const juce::StringPairArray& responseHeaders)
{
    const auto location = responseHeaders.getValue("Location", {});
    if (!isFollowedStatus(statusCode) || location.trim().isEmpty())
        return std::nullopt;
    const auto requested = requestedAddress(hop);
    const auto target = resolveRedirectLocation(requested, location);
    if (!mayRedirect(requested, target))
        return std::nullopt;

    // The new address is taken as it is: its query stays in it.
    const auto address = juce::URL::createWithoutParsing(target);
    const bool post = hop.parameterHandling == juce::URL::ParameterHandling::inPostData;
    // A GET, or a POST redirected by 301, 302 or 303, becomes a GET of the target as it stands;
    // the hop's own parameters are not carried over.
    if (!post || !repeatsTheRequest(statusCode))
        return ServerHop{ address, juce::URL::ParameterHandling::inAddress };

    auto repeated = address;
    const auto& names = hop.url.getParameterNames();
    // For a POST redirected by 307 or 308, each parameter is copied onto the new URL in order, so
    // the same body goes to the new address; withParameter yields a new URL, hence the
    // reassignment.
    for (int i = 0; i < names.size(); ++i)
        repeated = repeated.withParameter(names[i], hop.url.getParameterValues()[i]);
    return ServerHop{ repeated, juce::URL::ParameterHandling::inPostData };
}
} // namespace Varnel
