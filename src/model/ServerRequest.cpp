#include "model/ServerRequest.h"

#include <algorithm>
#include <array>

namespace Varnel
{
juce::URL::InputStreamOptions serverRequestOptions(juce::URL::ParameterHandling parameterHandling)
{
    return juce::URL::InputStreamOptions(parameterHandling)
        .withConnectionTimeoutMs(serverConnectionTimeoutMs)
        .withNumRedirectsToFollow(serverRedirectLimit);
}

namespace
{
// A redirect still there once the allowed ones were followed (a loop, or too
// long a chain) reaches no answer. curl fails such a request itself;
// Windows' HTTP client hands over the last redirect with its empty body.
bool isUnfollowedRedirect(int statusCode)
{
    return statusCode >= 300 && statusCode < 400;
}
} // namespace

std::unique_ptr<juce::InputStream> openServerRequest(const juce::URL& url,
                                                     juce::URL::ParameterHandling parameterHandling)
{
    int statusCode = 0;
    auto stream = url.createInputStream(serverRequestOptions(parameterHandling).withStatusCode(&statusCode));
    if (isUnfollowedRedirect(statusCode))
        return nullptr;
    return stream;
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
    : stream(url, parameterHandling == juce::URL::ParameterHandling::inPostData)
    , cancellation(requestCancellation)
{
    // The options of serverRequestOptions, on a stream of its own.
    stream.withConnectionTimeout(serverConnectionTimeoutMs).withNumRedirectsToFollow(serverRedirectLimit);
    const std::scoped_lock hold(cancellation.lock);
    if (cancellation.cancelled)
        stream.cancel();
    else
        cancellation.active = &stream;
}

CancellableServerRequest::~CancellableServerRequest()
{
    const std::scoped_lock hold(cancellation.lock);
    if (cancellation.active == &stream)
        cancellation.active = nullptr;
}

juce::InputStream* CancellableServerRequest::open()
{
    {
        const std::scoped_lock hold(cancellation.lock);
        if (cancellation.cancelled)
            return nullptr;
    }
    if (!stream.connect(nullptr) || stream.isError() || isUnfollowedRedirect(stream.getStatusCode()))
        return nullptr;
    return &stream;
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
