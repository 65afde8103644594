#pragma once

// The descriptors the simulated instrument shows on a real bus, in the form
// GadgetFS takes them: its normal firmware as a USB-MIDI device (interface 0
// AudioControl, interface 1 MIDIStreaming on bulk endpoints 0x01/0x81, and
// with the vendor interface two more functions and interface 4 on
// 0x03/0x83), its bootloader as interface 0 of vendor class on 0x01/0x81.
#include "sim/device/DeviceSettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Varnel::Sim
{
// One bulk endpoint of an appearance: the GadgetFS file that serves it and
// the bytes that enable it there (tag, full-speed and high-speed descriptor).
struct GadgetEndpoint
{
    std::string fileName;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> enableBytes;
};

// OUT endpoint carrying the host's requests, IN endpoint carrying answers.
struct GadgetPipe
{
    GadgetEndpoint out;
    GadgetEndpoint in;
};

struct GadgetShape
{
    // What is written to the GadgetFS device file: tag, full-speed and
    // high-speed configuration, device descriptor.
    std::vector<std::uint8_t> deviceFileBytes;
    // The same descriptors one by one, for a bus that asks for each.
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> fullSpeedConfiguration;
    std::vector<std::uint8_t> highSpeedConfiguration;
    // String descriptors 1, 2, 3: maker, product, serial number.
    std::vector<std::string> strings;
    // Firmware: MIDI streaming, then the vendor interface when there is one.
    // Bootloader: interface 0.
    std::vector<GadgetPipe> pipes;
};

GadgetShape gadgetShapeOf(const DeviceSettings& settings, DeviceMode mode, const std::string& serialNumber);

// String descriptor `index` (0: the language list) for a GET_DESCRIPTOR
// request; empty when there is none.
std::vector<std::uint8_t> stringDescriptor(const GadgetShape& shape, int index);
} // namespace Varnel::Sim
