#include "usb/VendorLink.h"

#include "model/ByteOrder.h"
#include "usb/UsbProtocol.h"

#include <array>

namespace Varnel
{
VendorLink::VendorLink()
    : UsbLink(UsbProtocol::vendorInterfaceNumber, UsbProtocol::vendorOutEndpoint, UsbProtocol::vendorInEndpoint)
{
}

bool VendorLink::ensureConnected()
{
    if (unusable)
        return false;
    if (connected)
    {
        countDevices();
        if (exchange(UsbProtocol::vendorPing))
            return true;
        connected = false;
    }
    if (open() != 0)
        return false;
    connected = true;
    return true;
}

bool VendorLink::exchange(std::uint32_t word)
{
    if (!connected && !ensureConnected())
        return false;
    if (!writeWord(word))
        return false;
    std::array<std::uint8_t, 4> answer{};
    if (!readAnswer(answer))
        return false;
    return readLittleEndian32(answer) == UsbProtocol::vendorAnswerOk;
}

bool VendorLink::identify(std::uint16_t& version, DeviceType& model)
{
    if (!connected)
    {
        if (unusable || open() != 0)
            return false;
        connected = true;
    }
    if (!writeWord(UsbProtocol::vendorIdentify))
        return false;
    std::array<std::uint8_t, UsbProtocol::vendorIdentifyAnswerBytes> answer{};
    if (!readAnswer(answer))
        return false;
    if (readLittleEndian32(answer) != UsbProtocol::vendorAnswerOk)
        return false;
    model = normalisedDeviceType(readLittleEndian16(std::span(answer).subspan(4)));
    version = readLittleEndian16(std::span(answer).subspan(6));
    return true;
}

bool VendorLink::writeWord(std::uint32_t word)
{
    if (readiness() != Readiness::ready)
        return false;
    std::array<std::uint8_t, 4> request{};
    writeLittleEndian32(request, word);
    return transfer(outEndpoint, request) == 0;
}

bool VendorLink::readAnswer(std::span<std::uint8_t> answer)
{
    if (readiness() != Readiness::ready)
        return false;
    return transfer(inEndpoint, answer) == 0;
}
} // namespace Varnel
