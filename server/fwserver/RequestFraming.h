#pragma once

#include <cstddef>
#include <string_view>

namespace Varnel::Server
{
// How much one request may bring before the server reads it for real.
struct RequestLimits
{
    std::size_t headBytes = 16 * 1024;         // request line, header lines and the empty line
    std::size_t headLines = 100;               // the request line included
    std::size_t bodyBytes = 64 * 1024;         // the body as a handler sees it, however it was sent
    std::size_t chunkFramingBytes = 16 * 1024; // sizes, extensions and line ends of a chunked body
};

enum class Framing
{
    incomplete, // more bytes are needed
    complete,   // the whole request is there
    refused,    // the request breaks a limit or cannot be framed safely
};

struct FramingVerdict
{
    Framing framing = Framing::incomplete;
    // complete: the length of the whole request. incomplete: the least length
    // that could complete it, or 0 when that is not known yet.
    std::size_t requestBytes = 0;
    int status = 0;          // refused: the status to answer with
    const char* reason = ""; // refused: the text of that answer
    // The head is complete, a body is still to come and the client waits for
    // "100 Continue" before sending it.
    bool wantsContinue = false;
};

// Judges the bytes received so far on a connection, from its first byte, and
// tells whether they hold one whole request. The rules are stricter than the
// HTTP parser's that reads the request afterwards: whatever passes here is
// framed by that parser exactly as here (lines end in CR LF and nowhere else;
// one Content-Length of digits only or one "Transfer-Encoding: chunked";
// chunk sizes of plain hex digits; no trailers), so the parser never reads a
// byte past what was judged. A body-carrying method without a length is
// refused, as the parser would otherwise read it until the connection ends.
FramingVerdict examineRequest(std::string_view received, const RequestLimits& limits);
} // namespace Varnel::Server
