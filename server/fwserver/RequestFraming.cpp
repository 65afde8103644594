/*
 * Decides from the raw bytes received so far whether they hold one whole HTTP request, only part
 * of one, or one to refuse. examineRequest finds the blank line that ends the head, and checks its
 * line ends and size limits even before the head is complete. It then hands the head to readHead,
 * which gathers only the method and the framing headers into a BodyFraming of views into the
 * received bytes. examineBody picks the body rule from those headers: no body for methods outside
 * methodsWithBody, a fixed Content-Length, or examineChunkedBody walking the chunks one by one.
 * Each outcome is a FramingVerdict built by refuse, incomplete or complete.
 */
#include "fwserver/RequestFraming.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace Varnel::Server
{
namespace
{
constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headEnd = "\r\n\r\n";
constexpr std::size_t maxChunkSizeDigits = 8;
// Nineteen nines is still below the twenty-digit maximum of std::uint64_t, so the loop in
// decimalValue cannot wrap.
constexpr std::size_t maxLengthDigits = 19; // fits std::uint64_t

// The methods whose body the parser reads; every other method's body is
// never read.
constexpr std::array<std::string_view, 5> methodsWithBody{ "POST", "PUT", "PATCH", "PRI", "DELETE" };

// A refusal carries the status and the answer text; requestBytes stays 0.
FramingVerdict refuse(int status, const char* reason)
{
    FramingVerdict verdict;
    verdict.framing = Framing::refused;
    verdict.status = status;
    verdict.reason = reason;
    return verdict;
}

// Zero means the least total length is not known yet, as while the head or a chunk-size line is
// still arriving.
FramingVerdict incomplete(std::size_t leastBytes = 0)
{
    FramingVerdict verdict;
    verdict.requestBytes = leastBytes;
    return verdict;
}

FramingVerdict complete(std::size_t requestBytes)
{
    FramingVerdict verdict;
    verdict.framing = Framing::complete;
    verdict.requestBytes = requestBytes;
    return verdict;
}

// Only ASCII letters are folded, so header names compare the same whatever the locale.
char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are cut, from both ends; a value of only blanks becomes empty, which
// decimalValue then rejects.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A line ends in CR LF; a lone CR or LF, or a NUL, would let two parsers
// split the same bytes differently. A CR as the last byte so far may still be
// followed by its LF.
bool hasOnlyCrLfLineEnds(std::string_view text)
{
    // Example: text ending in "\r" passes while its LF may still come; "a\rb" fails at the CR and
    // "a\nb" fails at the LF.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '\0')
            return false;
        if (c == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
            return false;
    }
    return true;
}

std::size_t countLineEnds(std::string_view text)
{
    std::size_t count = 0;
    // Counts CR LF pairs without overlap: "\r\n\r\n" counts 2, so a head of a request line and N
    // header lines has N + 2.
    for (auto at = text.find(lineEnd); at != std::string_view::npos; at = text.find(lineEnd, at + lineEnd.size()))
        ++count;
    return count;
}

std::optional<std::uint64_t> decimalValue(std::string_view text)
{
    // Only plain digits are taken, with no sign, blanks or plus; empty text or more than 19 digits
    // gives nullopt, while "007" gives 7.
    if (text.empty() || text.size() > maxLengthDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Any non-hex character gives -1, so callers test for >= 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char l = lowered(c);
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    return -1;
}

// A chunk-size line without its CR LF: hex digits, then nothing or an
// extension after ";".
std::optional<std::size_t> chunkSize(std::string_view line)
{
    std::size_t digits = 0;
    std::size_t size = 0;
    // Example: "1a;x=y" reads two digits to size 26 and accepts the rest ";x=y"; "1a x" fails
    // because the rest starts with a space.
    while (digits < line.size() && hexDigit(line[digits]) >= 0)
    {
        size = size * 16 + static_cast<std::size_t>(hexDigit(line[digits]));
        ++digits;
    }
    // More than eight digits is refused even when leading zeros keep the value small, as in
    // "000000001".
    if (digits == 0 || digits > maxChunkSizeDigits)
        return std::nullopt;
    const auto rest = line.substr(digits);
    if (!rest.empty() && rest.front() != ';')
        return std::nullopt;
    return size;
}

// What the head says about the body.
struct BodyFraming
{
    std::string_view method;
    // The counts let examineBody refuse duplicates; length and encoding keep the value of the last
    // such header.
    std::size_t lengthHeaders = 0;
    std::string_view length;
    std::size_t encodingHeaders = 0;
    std::string_view encoding;
    bool expectsContinue = false;
};

BodyFraming readHead(std::string_view head)
{
    BodyFraming framing;
    const auto requestLineEnd = head.find(lineEnd);
    const auto requestLine = head.substr(0, requestLineEnd);
    // The method is the request line up to its first space; methodsWithBody later matches it case
    // included.
    framing.method = requestLine.substr(0, requestLine.find(' '));

    bool expectSeen = false;
    for (auto start = requestLineEnd + lineEnd.size(); start < head.size();)
    {
        const auto end = head.find(lineEnd, start);
        const auto line = head.substr(start, end - start);
        // The head ends in CR LF CR LF, so every find here succeeds; the final empty line has no
        // colon, and the loop stops with start at head.size().
        start = end + lineEnd.size();
        const auto colon = line.find(':');
        // A line without a colon is skipped, not refused.
        if (colon == std::string_view::npos)
            continue;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (equalIgnoringCase(name, "Content-Length"))
        {
            ++framing.lengthHeaders;
            framing.length = value;
        }
        else if (equalIgnoringCase(name, "Transfer-Encoding"))
        {
            ++framing.encodingHeaders;
            framing.encoding = value;
        }
        else if (equalIgnoringCase(name, "Expect") && !expectSeen)
        {
            expectSeen = true;
            framing.expectsContinue = value == "100-continue";
        }
    }
    return framing;
}

// The chunked body after a head of headBytes; counts its framing and data.
FramingVerdict examineChunkedBody(std::string_view body, std::size_t headBytes, const RequestLimits& limits)
{
    // position walks the body; data sums the chunk sizes for bodyBytes; framing sums every other
    // byte for chunkFramingBytes.
    std::size_t position = 0;
    std::size_t data = 0;
    std::size_t framing = 0;
    for (;;)
    {
        const auto newline = body.find('\n', position);
        if (newline == std::string_view::npos)
        {
            // While a size line is still unterminated, its bytes so far already count toward the
            // framing limit, so an endless size line is refused instead of waited for.
            if (framing + (body.size() - position) > limits.chunkFramingBytes)
                return refuse(413, "request body too large\n");
            return incomplete();
        }
        // A size line must end in CR LF; a bare LF or an empty line is refused.
        if (newline == position || body[newline - 1] != '\r')
            return refuse(400, "malformed chunked body\n");
        const auto size = chunkSize(body.substr(position, newline - 1 - position));
        if (!size)
            return refuse(400, "malformed chunked body\n");
        // Counts the size line with its CR LF plus the CR LF that follows the data;
        // "5\r\nhello\r\n" adds 3 + 2 = 5.
        framing += newline + 1 - position + lineEnd.size();
        position = newline + 1;
        data += *size;
        if (data > limits.bodyBytes || framing > limits.chunkFramingBytes)
            return refuse(413, "request body too large\n");

        // The data, then CR LF; after the last chunk no trailers, just CR LF.
        const auto needed = position + *size + lineEnd.size();
        if (body.size() < needed)
        {
            // Only the bytes past the data so far are judged: "" or "\r" may still become CR LF,
            // while "X" is refused at once.
            const auto tail = body.substr(std::min(body.size(), position + *size));
            if (!lineEnd.starts_with(tail))
                return refuse(400, "malformed chunked body\n");
            return incomplete(headBytes + needed);
        }
        if (body.substr(position + *size, lineEnd.size()) != lineEnd)
            return refuse(400, "malformed chunked body\n");
        position = needed;
        // Example: "5\r\nhello\r\n0\r\n\r\n" completes at position 15, so requestBytes is
        // headBytes + 15; a trailer after "0\r\n" fails the CR LF check above.
        if (*size == 0)
            return complete(headBytes + position);
    }
}

FramingVerdict examineBody(const BodyFraming& framing, std::string_view afterHead, std::size_t headBytes,
                           const RequestLimits& limits)
{
    // For these methods the request ends with the head, and no byte after it is judged as body.
    if (std::find(methodsWithBody.begin(), methodsWithBody.end(), framing.method) == methodsWithBody.end())
        return complete(headBytes);

    FramingVerdict verdict;
    if (framing.encodingHeaders > 0)
    {
        // Transfer-Encoding must come alone, without Content-Length, and be exactly "chunked"
        // ignoring case; "gzip, chunked" is refused.
        if (framing.encodingHeaders > 1 || framing.lengthHeaders > 0 || !equalIgnoringCase(framing.encoding, "chunked"))
            return refuse(400, "unsupported transfer encoding\n");
        verdict = examineChunkedBody(afterHead, headBytes, limits);
    }
    else if (framing.lengthHeaders == 0)
    {
        return refuse(411, "length required\n");
    }
    else
    {
        const auto length = decimalValue(framing.length);
        if (framing.lengthHeaders > 1 || !length)
            return refuse(400, "malformed content length\n");
        // Checked before the sum, so the cast keeps the whole value, which is at most bodyBytes.
        if (*length > limits.bodyBytes)
            return refuse(413, "request body too large\n");
        const auto requestBytes = headBytes + static_cast<std::size_t>(*length);
        // Example: headBytes 100, Content-Length 20 and 15 bytes after the head give
        // incomplete(120); 20 or more give complete(120), and any further bytes are not part of
        // this request.
        verdict = afterHead.size() + headBytes >= requestBytes ? complete(requestBytes) : incomplete(requestBytes);
    }
    // Only set while the body is still missing; a complete request needs no "100 Continue".
    verdict.wantsContinue = verdict.framing == Framing::incomplete && framing.expectsContinue;
    return verdict;
}
} // namespace

FramingVerdict examineRequest(std::string_view received, const RequestLimits& limits)
{
    const auto end = received.find(headEnd);
    // Without the blank line the whole buffer counts as head, so the limits apply while waiting
    // for it.
    const auto head = end == std::string_view::npos ? received : received.substr(0, end + headEnd.size());
    if (!hasOnlyCrLfLineEnds(head))
        return refuse(400, "malformed request head\n");
    // The extra one is the blank line's CR LF: 100 lines give 101 CR LF pairs and pass.
    if (head.size() > limits.headBytes || countLineEnds(head) > limits.headLines + 1)
        return refuse(431, "request header fields too large\n");
    if (end == std::string_view::npos)
        return incomplete();
    // Bytes that start with CR LF CR LF have no request line.
    if (end == 0)
        return refuse(400, "malformed request head\n");
    return examineBody(readHead(head), received.substr(head.size()), head.size(), limits);
}
} // namespace Varnel::Server
