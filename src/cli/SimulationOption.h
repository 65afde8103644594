#pragma once

#include "model/DeviceType.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Varnel::Cli
{
// One fault of a simulated instrument: what goes wrong at the first request
// of one kind.
struct SimulatedFaultChoice
{
    enum class Kind
    {
        noAnswer,    // the request is ignored
        lateAnswer,  // answered only after the host stopped waiting
        slowAnswer,  // answered late, but while the host still waits
        unplug,      // unplugged while the host waits for the answer
        powerLoss,   // the power fails: it starts again in its bootloader
        wrongAnswer, // (bootloader) carried out, answered with a word no step accepts
        refused,     // (bootloader) not carried out, answered with such a word
        stall,       // (bootloader) carried out, its answer lost, the IN endpoint halted
    };
    enum class Request
    {
        identify,          // the SysEx identification request
        restart,           // the SysEx restart-into-bootloader request
        bootloaderCommand, // a bootloader request with this command byte
        bootloaderOrdinal, // the bootloader request with this number (from 1) in the device's life
    };

    Kind kind = Kind::noAnswer;
    Request request = Request::identify;
    std::uint8_t command = 0;
    int ordinal = 0;
};

// One simulated instrument as --simulate describes it.
struct SimulatedDeviceChoice
{
    DeviceType model = DeviceType::tocca2;
    // None: the device holds no firmware and can only run its bootloader.
    std::optional<std::uint16_t> firmwareVersion;
    // Pendulo only: answers nothing but the legacy identification, as a
    // Pendulo with an old bootloader does.
    bool legacyIdentify = false;
    // Data bytes of its legacy identify reply: 164, or 224 with legacy224.
    int legacyReplyDataLength = 164;
    bool startInBootloader = false;
    bool vendorInterface = false;
    // Its MIDI ports are there, but it never answers.
    bool silent = false;
    std::vector<SimulatedFaultChoice> faults;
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
