#include "model/ServerRequest.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Varnel
{
juce::URL::InputStreamOptions serverRequestOptions(juce::URL::ParameterHandling parameterHandling)
{
    return juce::URL::InputStreamOptions(parameterHandling)
        .withConnectionTimeoutMs(serverConnectionTimeoutMs)
        .withNumRedirectsToFollow(0);
}

namespace
{
// The request after a redirect answer, when it is to be followed and the
// exchange has redirects left. A redirect still there once the allowed ones
// were followed (a loop, or too long a chain) reaches no answer, nor does
// any other 3xx answer.
std::optional<ServerHop> nextRequest(const ServerHop& hop, int followed, int statusCode,
                                     const juce::StringPairArray& responseHeaders)
{
    if (followed >= serverRedirectLimit)
        return std::nullopt;
    return followRedirect(hop, statusCode, responseHeaders);
}
} // namespace

std::unique_ptr<juce::InputStream> openServerRequest(const juce::URL& url,
                                                     juce::URL::ParameterHandling parameterHandling)
{
    ServerHop hop{ url, parameterHandling };
    for (int followed = 0;; ++followed)
    {
        int statusCode = 0;
        juce::StringPairArray responseHeaders;
        auto stream = hop.url.createInputStream(serverRequestOptions(hop.parameterHandling)
                                                    .withStatusCode(&statusCode)
                                                    .withResponseHeaders(&responseHeaders));
        if (stream == nullptr || !isRedirectStatus(statusCode))
            return stream;
        auto next = nextRequest(hop, followed, statusCode, responseHeaders);
        if (!next)
            return nullptr;
        // Moved, not copied: JUCE's copy of an empty MemoryBlock (a URL's
        // post data) hands memcpy a null pointer.
        hop = std::move(*next);
    }
}

void ServerRequestCancellation::cancel()
{
    const std::scoped_lock hold(lock);
    cancelled = true;
    if (active != nullptr)
        active->cancel();
}

CancellableServerRequest::CancellableServerRequest(const juce::URL& url, juce::URL::ParameterHandling parameterHandling,
                                                   ServerRequestCancellation& requestCancellation)
    : first{ url, parameterHandling }
    , cancellation(requestCancellation)
{
}

CancellableServerRequest::~CancellableServerRequest()
{
    const std::scoped_lock hold(cancellation.lock);
    if (cancellation.active == stream.get())
        cancellation.active = nullptr;
}

bool CancellableServerRequest::beginRequest(const ServerHop& hop)
{
    const std::scoped_lock hold(cancellation.lock);
    if (cancellation.active == stream.get())
        cancellation.active = nullptr;
    if (cancellation.cancelled)
        return false;
    // The options of serverRequestOptions, on a stream of its own.
    stream = std::make_unique<juce::WebInputStream>(hop.url,
                                                    hop.parameterHandling == juce::URL::ParameterHandling::inPostData);
    stream->withConnectionTimeout(serverConnectionTimeoutMs).withNumRedirectsToFollow(0);
    cancellation.active = stream.get();
    return true;
}

juce::InputStream* CancellableServerRequest::open()
{
    auto hop = first;
    for (int followed = 0;; ++followed)
    {
        if (!beginRequest(hop) || !stream->connect(nullptr) || stream->isError())
            return nullptr;
        const int statusCode = stream->getStatusCode();
        if (!isRedirectStatus(statusCode))
            return stream.get();
        auto next = nextRequest(hop, followed, statusCode, stream->getResponseHeaders());
        if (!next)
            return nullptr;
        // Moved, not copied: JUCE's copy of an empty MemoryBlock (a URL's
        // post data) hands memcpy a null pointer.
        hop = std::move(*next);
    }
}

ReceivedText readBodyText(juce::InputStream& body, std::int64_t maxBytes)
{
    juce::MemoryOutputStream bytes;
    // One byte more than allowed tells a body that is too long from one that
    // fits exactly.
    const auto received = bytes.writeFromInputStream(body, maxBytes + 1);
    if (received > maxBytes)
        return { ReceivedText::Outcome::tooLong, {} };
    // The announced length (the Content-Length) is negative when the server
    // announced none.
    const auto announced = body.getTotalLength();
    if (announced >= 0 && received < announced)
        return { ReceivedText::Outcome::cutOff, {} };
    return { ReceivedText::Outcome::complete, bytes.toString() };
}

void discardBody(juce::InputStream& body, std::int64_t maxBytes)
{
    std::array<char, 4096> buffer{};
    for (auto left = maxBytes; left > 0;)
    {
        const int read = body.read(buffer.data(), static_cast<int>(std::min<std::int64_t>(left, buffer.size())));
        if (read <= 0)
            return;
        left -= read;
    }
}
} // namespace Varnel
