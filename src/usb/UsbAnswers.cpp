/*
 * Turns the raw bytes of one IN transfer into values the links act on. The length is checked
 * first, then the bytes are read as little-endian, and UsbProtocol's rules decide whether an
 * answer is accepted. The identify reader reuses the acknowledge test on its first four bytes
 * before it reads the model code at offset 4 and the version at offset 6.
 */
#include "usb/UsbAnswers.h"

#include "model/ByteOrder.h"
#include "usb/UsbProtocol.h"

namespace Varnel::UsbAnswers
{
namespace
{
constexpr std::size_t wordBytes = 4;
} // namespace

std::optional<std::uint32_t> readBootloaderAnswer(std::span<const std::uint8_t> received)
{
    if (received.size() != wordBytes)
        return std::nullopt;
    return readLittleEndian32(received);
}

std::optional<std::uint16_t> readCheckedValue(std::uint32_t answer)
{
    if (!UsbProtocol::isValidCheckedAnswer(answer))
        return std::nullopt;
    return UsbProtocol::checkedAnswerValue(answer);
}

bool isVendorAcknowledge(std::span<const std::uint8_t> received)
{
    return received.size() == wordBytes && readLittleEndian32(received) == UsbProtocol::vendorAnswerOk;
}

std::optional<VendorIdentity> readVendorIdentifyAnswer(std::span<const std::uint8_t> received)
{
    // The exact length is checked before first(wordBytes) and the subspans at 4 and 6 are taken,
    // so none of them can run past the received bytes.
    if (received.size() != static_cast<std::size_t>(UsbProtocol::vendorIdentifyAnswerBytes)
        || !isVendorAcknowledge(received.first(wordBytes)))
        return std::nullopt;
    return VendorIdentity{ normalisedDeviceType(readLittleEndian16(received.subspan(4))),
                           readLittleEndian16(received.subspan(6)) };
}
} // namespace Varnel::UsbAnswers
