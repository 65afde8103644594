#pragma once

#include "model/DeviceType.h"

#include <BuildSettings.h>
#include <juce_core/juce_core.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace Varnel::Sim
{
enum class DeviceMode
{
    firmware,
    bootloader,
};

// How the normal firmware treats the two identify requests: current firmware
// answers only the identify request, older Pendulo firmware also (or only)
// the legacy one.
enum class LegacyIdentify
{
    notAnswered,
    alsoAnswered,
    onlyAnswered,
};

// What a simulated instrument is and how it behaves, fixed when it is made.
struct DeviceSettings
{
    DeviceType model = DeviceType::pendulo;

    // The version recorded in flash; the normal firmware reports it. No
    // version means the device can only run its bootloader.
    std::optional<std::uint16_t> firmwareVersion = std::uint16_t{ 4 * 128 + 2 };

    DeviceMode startMode = DeviceMode::firmware;

    // Interface 4 of the normal firmware with the vendor words.
    bool vendorInterface = false;

    LegacyIdentify legacyIdentify = LegacyIdentify::notAnswered;
    // Data bytes of the legacy reply: 164, or 224 and more.
    int legacyReplyDataLength = 164;

    // The MIDI ports are there and open, but nothing is ever answered.
    bool midiSilent = false;

    // A corrupt bootloader: queryModel reports this code instead of the model.
    std::optional<std::uint16_t> bootloaderReportedModel;

    // USB ids of the two appearances (the vendor id is always the maker's).
    std::uint16_t firmwareProductId = 0x57A0;
    std::uint16_t bootloaderProductId = 0x57B0;

    // Pages 4 onwards that hold the old firmware at the start; the rest of
    // the flash above the bootloader is erased.
    int installedFirmwarePages = 44;

    // How long the device is gone from USB (and MIDI) after a restart.
    std::chrono::milliseconds reenumerationDelay{ 20 };

    // Added to the model's display name to make the MIDI port name.
    juce::String portNameSuffix = " MIDI 1";

    // The fixed SysEx data bytes the firmware expects with each request: the
    // maker settings of the build, as in the instrument's firmware. A
    // request with other bytes is not answered.
    std::array<std::uint8_t, 2> identifyBytes = BuildSettings::sysexIdentifyBytes;
    std::array<std::uint8_t, 2> restartBytes = BuildSettings::sysexRestartBytes;
    std::array<std::uint8_t, 4> legacyIdentifyBytes = BuildSettings::sysexLegacyIdentifyBytes;
};
} // namespace Varnel::Sim
