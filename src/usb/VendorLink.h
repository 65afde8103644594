#pragma once

#include "model/DeviceType.h"
#include "usb/UsbLink.h"

#include <cstdint>

namespace Varnel
{
// The link to interface 4 of the normal firmware, which answers single raw
// words: a ping, an identification and the request to restart into the
// bootloader.
class VendorLink : public UsbLink
{
public:
    VendorLink();

    // A connected link is pinged; otherwise (or when the ping fails) the
    // interface is opened anew.
    bool ensureConnected();

    // Sends one word and reads one; true when the answer is the device's 0x10.
    // Opens the interface first when the link is not connected.
    bool exchange(std::uint32_t word);

    // Reads model and firmware version number. The model is one of the known
    // codes or DeviceType::invalid.
    bool identify(std::uint16_t& version, DeviceType& model);

private:
    bool writeWord(std::uint32_t word);
    bool readAnswer(std::span<std::uint8_t> answer);
};
} // namespace Varnel
