#pragma once

#include "model/DeviceType.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Varnel::Cli
{
// One simulated instrument as --simulate describes it.
struct SimulatedDeviceChoice
{
    DeviceType model = DeviceType::tocca2;
    // None: the device holds no firmware and can only run its bootloader.
    std::optional<std::uint16_t> firmwareVersion;
    // Pendulo only: answers nothing but the legacy identification, as a
    // Pendulo with an old bootloader does.
    bool legacyIdentify = false;
    bool startInBootloader = false;
    bool vendorInterface = false;
    // Its MIDI ports are there, but it never answers.
    bool silent = false;
};

struct SimulationSetup
{
    // Empty: no device at all.
    std::vector<SimulatedDeviceChoice> devices;
};

inline constexpr int maximumSimulatedDevices = 4;

// The syntax, for --help.
extern const char* const simulationSyntaxHelp;

// Reads "none" or a comma-separated list of MODEL@VERSION[:FLAG...]. False
// with the reason in `problem`.
bool parseSimulationOption(const juce::String& text, SimulationSetup& setup, juce::String& problem);
} // namespace Varnel::Cli
