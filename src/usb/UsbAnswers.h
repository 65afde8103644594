#pragma once

#include "model/DeviceType.h"

#include <cstdint>
#include <optional>
#include <span>

// What the links accept of the bytes a device sends back. Each reader takes
// the bytes as they arrived from one IN transfer and gives nothing for an
// answer the link refuses, a transfer of the wrong length included: a short
// transfer is an error, and a longer one cannot arrive in the link's buffer.
namespace Varnel::UsbAnswers
{
// A bootloader answer: exactly one little-endian word.
std::optional<std::uint32_t> readBootloaderAnswer(std::span<const std::uint8_t> received);

// The 16-bit value of a checked answer, whose high half must be its low half
// XOR 0xFFFF.
std::optional<std::uint16_t> readCheckedValue(std::uint32_t answer);

// The vendor interface's acknowledgement: exactly one word, 0x10.
bool isVendorAcknowledge(std::span<const std::uint8_t> received);

struct VendorIdentity
{
    DeviceType model = DeviceType::invalid; // every code other than 1 and 16 becomes invalid
    std::uint16_t versionNumber = 0xFFFF;
};

// The identify answer of the vendor interface: exactly 8 bytes, the word
// 0x10, then the model code and the firmware version number (16 bits each).
std::optional<VendorIdentity> readVendorIdentifyAnswer(std::span<const std::uint8_t> received);
} // namespace Varnel::UsbAnswers
