/*
 * Implements the normal firmware's word link on UsbLink: each request is one little-endian 32-bit
 * word sent to the out endpoint, then one fixed-size answer is read from the in endpoint. exchange
 * and identify open the interface themselves when the link is not connected, while ensureConnected
 * pings a connected link and reopens it when the ping fails.
 */
#include "usb/VendorLink.h"

#include "model/ByteOrder.h"
#include "usb/UsbAnswers.h"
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
        // connected is still true here, so exchange skips its own ensureConnected call and cannot
        // recurse.
        if (exchange(UsbProtocol::vendorPing))
            return true;
        // Cleared first, so a failed reopen below leaves the link reported as not connected.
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
    return UsbAnswers::isVendorAcknowledge(answer);
}

bool VendorLink::identify(std::uint16_t& version, DeviceType& model)
{
    if (!connected)
    {
        // Opens directly, without the ping that ensureConnected would send.
        if (unusable || open() != 0)
            return false;
        connected = true;
    }
    if (!writeWord(UsbProtocol::vendorIdentify))
        return false;
    std::array<std::uint8_t, UsbProtocol::vendorIdentifyAnswerBytes> answer{};
    if (!readAnswer(answer))
        return false;
    const auto identity = UsbAnswers::readVendorIdentifyAnswer(answer);
    if (!identity)
        return false;
    model = identity->model;
    version = identity->versionNumber;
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
