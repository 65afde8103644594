#pragma once

#include "model/ServerRedirect.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Varnel
{
// Every request to the firmware server is made with the same options: a
// connection time-out of 5000 ms, at most 5 redirects followed and no extra
// headers. The HTTP status is never examined; whatever body arrives is read.
// Redirects are followed here, one request at a time (ServerRedirect.h), not
// by the platform's HTTP client: curl and JUCE's WinINet code both follow one
// from https to plain http without a word.
inline constexpr int serverConnectionTimeoutMs = 5000;
inline constexpr int serverRedirectLimit = 5;

// The options of one request of the exchange: the platform follows no
// redirect itself.
juce::URL::InputStreamOptions serverRequestOptions(juce::URL::ParameterHandling parameterHandling);

// Opens the request; nullptr when no connection or no answer was obtained.
// inAddress makes a GET with the parameters in the address, inPostData a
// form-encoded POST.
std::unique_ptr<juce::InputStream> openServerRequest(const juce::URL& url,
                                                     juce::URL::ParameterHandling parameterHandling);

// Lets another thread end a request at once, whether it is connecting or
// its body is being read: an application that quits must not wait out a
// server that does not answer. Once cancelled, it ends every request made
// with it, including later ones.
class ServerRequestCancellation
{
public:
    void cancel();

private:
    friend class CancellableServerRequest;
    std::mutex lock;
    juce::WebInputStream* active = nullptr;
    bool cancelled = false;
};

// A request made as openServerRequest makes it, which the cancellation can
// end. It must end before the cancellation.
class CancellableServerRequest
{
public:
    CancellableServerRequest(const juce::URL& url, juce::URL::ParameterHandling parameterHandling,
                             ServerRequestCancellation& cancellation);
    ~CancellableServerRequest();
    CancellableServerRequest(const CancellableServerRequest&) = delete;
    CancellableServerRequest& operator=(const CancellableServerRequest&) = delete;

    // Connects; the body once an answer came, nullptr when none came or the
    // request was cancelled. The body belongs to this request.
    juce::InputStream* open();

private:
    // Makes the stream of the next request of the exchange; false once the
    // exchange was cancelled.
    bool beginRequest(const ServerHop& hop);

    ServerHop first;
    std::unique_ptr<juce::WebInputStream> stream;
    ServerRequestCancellation& cancellation;
};

// A response body read whole as text.
struct ReceivedText
{
    enum class Outcome
    {
        complete,
        // More than the reader allows: no part of it is kept.
        tooLong,
        // Fewer bytes than the response announced: the connection broke, and
        // the part that came may end anywhere, even where a whole text could.
        cutOff,
    };
    Outcome outcome = Outcome::complete;
    juce::String text; // empty unless complete
};

// Reads a body as text, decoded as InputStream::readEntireStreamAsString
// decodes it, but never more than maxBytes. A server that sends without end
// can neither fill the memory nor keep the caller waiting.
ReceivedText readBodyText(juce::InputStream& body, std::int64_t maxBytes);

// Reads and drops at most maxBytes of a body whose content does not matter.
void discardBody(juce::InputStream& body, std::int64_t maxBytes);
} // namespace Varnel
