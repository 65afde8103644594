#include "usb/BootloaderLink.h"

#include "model/ByteOrder.h"
#include "usb/UsbAnswers.h"
#include "usb/UsbProtocol.h"

#include <libusb.h>

#include <array>

namespace Varnel
{
namespace
{
// Builds a request of command word and words in a fixed buffer.
class RequestBuilder
{
public:
    explicit RequestBuilder(std::uint8_t command) { append(UsbProtocol::commandWord(command)); }

    void append(std::uint32_t word)
    {
        writeLittleEndian32(std::span(bytes).subspan(length, 4), word);
        length += 4;
    }

    void appendComplemented(std::uint32_t value)
    {
        append(value);
        append(~value);
    }

    std::span<std::uint8_t> request() { return std::span(bytes).first(length); }

private:
    // The longest request: a data chunk of command word and 15 words.
    std::array<std::uint8_t, 4 * (1 + UsbProtocol::chunkWords)> bytes{};
    std::size_t length = 0;
};

juce::String lowerHex(std::uint32_t value)
{
    return juce::String::toHexString(static_cast<juce::int64>(value));
}
} // namespace

BootloaderLink::BootloaderLink()
    : UsbLink(UsbProtocol::bootloaderInterfaceNumber, UsbProtocol::bootloaderOutEndpoint,
              UsbProtocol::bootloaderInEndpoint)
{
}

LinkResult BootloaderLink::ensureConnected()
{
    if (unusable)
        return LinkResult::usbError;
    if (connected)
    {
        countDevices();
        std::uint16_t model = 0;
        if (query(UsbProtocol::queryModel, model) == LinkResult::ok)
            return LinkResult::ok;
        connected = false;
    }
    const int result = open();
    if (result == LIBUSB_ERROR_NO_DEVICE)
        return LinkResult::disconnected;
    if (result != 0)
        return LinkResult::usbError;
    connected = true;
    return LinkResult::ok;
}

LinkResult BootloaderLink::sendCommand(std::uint8_t command, std::uint32_t& answer)
{
    answer = 0;
    RequestBuilder builder(command);
    const auto result = exchange(command, builder.request());
    if (result == LinkResult::ok)
        answer = lastAnswer;
    return result;
}

LinkResult BootloaderLink::sendCommandValue(std::uint8_t command, std::uint32_t value, std::uint32_t& answer)
{
    answer = 0;
    RequestBuilder builder(command);
    builder.appendComplemented(value);
    const auto result = exchange(command, builder.request());
    if (result == LinkResult::ok)
        answer = lastAnswer;
    return result;
}

LinkResult BootloaderLink::sendIv(std::span<const std::uint32_t, 4> iv, std::uint32_t& answer)
{
    answer = 0;
    RequestBuilder builder(UsbProtocol::sendIvCommand);
    for (const auto word : iv)
        builder.append(word);
    for (const auto word : iv)
        builder.append(~word);
    const auto result = exchange(UsbProtocol::sendIvCommand, builder.request());
    if (result == LinkResult::ok)
        answer = lastAnswer;
    return result;
}

LinkResult BootloaderLink::sendChunk(std::uint8_t command, std::span<const std::uint32_t> words, std::uint32_t& answer)
{
    answer = 0;
    const auto wordCount = static_cast<std::size_t>(UsbProtocol::chunkDataWords(command));
    if (wordCount == 0 || words.size() < wordCount)
    {
        lastCommand = command;
        return LinkResult::usbError;
    }
    RequestBuilder builder(command);
    for (const auto word : words.first(wordCount))
        builder.append(word);
    const auto result = exchange(command, builder.request());
    if (result == LinkResult::ok)
        answer = lastAnswer;
    return result;
}

LinkResult BootloaderLink::query(std::uint8_t command, std::uint16_t& value)
{
    RequestBuilder builder(command);
    const auto result = exchange(command, builder.request());
    if (result != LinkResult::ok)
        return result;
    const auto checkedValue = UsbAnswers::readCheckedValue(lastAnswer);
    if (!checkedValue)
        return LinkResult::badAnswer;
    value = *checkedValue;
    return LinkResult::ok;
}

namespace
{
// At most this many answers are read away before a request: one per request
// that timed out in a row (a step makes three attempts).
constexpr int owedAnswerReads = 3;
} // namespace

LinkResult BootloaderLink::exchange(std::uint8_t command, std::span<std::uint8_t> request)
{
    lastCommand = command;

    if (const auto state = readiness(); state != Readiness::ready)
        return state == Readiness::unusable ? LinkResult::usbError : LinkResult::disconnected;
    if (answerOwed)
        if (const auto resynchronised = resynchronise(); resynchronised != LinkResult::ok)
            return resynchronised;
    if (const int written = transfer(outEndpoint, request); written != 0)
        return settle(written, outEndpoint);

    // A request that fails before this point leaves the previous answer in
    // place, so the support info shows what the device said last.
    answerValid = false;
    lastAnswer = 0;

    if (const auto state = readiness(); state != Readiness::ready)
        return state == Readiness::unusable ? LinkResult::usbError : LinkResult::disconnected;
    std::array<std::uint8_t, 4> answerBytes{};
    if (const int read = transfer(inEndpoint, answerBytes); read != 0)
        return settle(read, inEndpoint);

    lastAnswer = UsbAnswers::readBootloaderAnswer(answerBytes).value_or(0);
    answerValid = true;
    return LinkResult::ok;
}

// Waits once more, as long as for an answer, for what the device still owes,
// and discards whatever comes: a late answer is then behind us, and the
// request about to go gets its own. A device that owes nothing costs one
// wait. The drain does not touch the support info of the request.
LinkResult BootloaderLink::resynchronise()
{
    answerOwed = false;
    for (int read = 0; read < owedAnswerReads; ++read)
    {
        const int result = readAway(inEndpoint);
        if (result == LIBUSB_ERROR_TIMEOUT)
            return LinkResult::ok;
        if (result == LIBUSB_ERROR_PIPE)
        {
            clearHalt(inEndpoint);
            return LinkResult::ok;
        }
        if (result != 0)
            return classify(result);
    }
    return LinkResult::ok;
}

LinkResult BootloaderLink::settle(int usbResult, std::uint8_t endpoint)
{
    if (usbResult == LIBUSB_ERROR_TIMEOUT)
        answerOwed = true;
    else if (usbResult == LIBUSB_ERROR_PIPE)
        clearHalt(endpoint);
    else if (usbResult == LIBUSB_ERROR_NO_DEVICE)
        answerOwed = false;
    return classify(usbResult);
}

LinkResult BootloaderLink::classify(int usbResult)
{
    switch (usbResult)
    {
    case 0: return LinkResult::ok;
    case LIBUSB_ERROR_NO_DEVICE: return LinkResult::disconnected;
    case LIBUSB_ERROR_TIMEOUT: return LinkResult::timedOut;
    default: return LinkResult::usbError;
    }
}

juce::String BootloaderLink::supportInfo() const
{
    juce::String info;
    if (lastUsbResult != 0)
        info << " E=" << libusb_strerror(lastUsbResult);
    if (lastCommand != 0)
        info << " C=0x" << lowerHex(lastCommand);
    if (answerValid)
        info << " R=0x" << lowerHex(lastAnswer);
    return info;
}
} // namespace Varnel
