/*
 * Turns a parsed SimulatedDeviceChoice into the simulator's settings and its list of faults. Each
 * fault is placed on the SysEx or the bootloader channel according to its request. Its delay is
 * chosen so a late answer lands after the tool has stopped waiting and a slow one lands inside the
 * wait. Both functions depend only on their argument.
 */
#pragma once

#include "cli/SimulationOption.h"
#include "midi/SysExProtocol.h"
#include "sim/device/DeviceSettings.h"
#include "sim/device/Faults.h"

#include <vector>

namespace Varnel::Cli
{
// A simulated instrument's settings as its --simulate or --device text
// describes it.
inline Sim::DeviceSettings simulatedDeviceSettings(const SimulatedDeviceChoice& device)
{
    Sim::DeviceSettings settings;
    settings.model = device.model;
    settings.firmwareVersion = device.firmwareVersion;
    // A device without a firmware version starts in its bootloader whatever its flags; with a
    // version it starts in firmware unless the bootloader flag was given.
    settings.startMode = device.startInBootloader || !device.firmwareVersion.has_value() ? Sim::DeviceMode::bootloader
                                                                                         : Sim::DeviceMode::firmware;
    settings.vendorInterface = device.vendorInterface;
    settings.legacyIdentify =
        device.legacyIdentify ? Sim::LegacyIdentify::onlyAnswered : Sim::LegacyIdentify::notAnswered;
    settings.legacyReplyDataLength = device.legacyReplyDataLength;
    settings.midiSilent = device.silent;
    return settings;
}

// A late answer comes after the tool's wait for it has ended (500 ms for a
// SysEx reply, 1000 ms for a bootloader answer), a slow one well inside it.
inline constexpr std::chrono::milliseconds lateSysExAnswer{ 800 };
inline constexpr std::chrono::milliseconds lateBootloaderAnswer{ 1300 };
// Against the waits above: 800 > 500 and 1300 > 1000 make the late answers, while 300 < 500 and
// 600 < 1000 make the slow ones.
inline constexpr std::chrono::milliseconds slowSysExAnswer{ 300 };
inline constexpr std::chrono::milliseconds slowBootloaderAnswer{ 600 };
// The word a bootloader gives for a request it refuses; no step accepts it.
inline constexpr std::uint32_t unacceptedBootloaderAnswer = 0xEE;

inline Sim::FaultKind simulatedFaultKind(SimulatedFaultChoice::Kind kind)
{
    using Kind = SimulatedFaultChoice::Kind;
    // Several choices share one simulator kind. Late and slow differ only in the delay chosen
    // below; wrong and refused differ only in what simulatedDeviceFaults adds after the mapping.
    switch (kind)
    {
    case Kind::noAnswer: return Sim::FaultKind::noAnswer;
    case Kind::lateAnswer:
    case Kind::slowAnswer: return Sim::FaultKind::lateAnswer;
    case Kind::unplug: return Sim::FaultKind::unplug;
    case Kind::powerLoss: return Sim::FaultKind::powerLoss;
    case Kind::wrongAnswer:
    case Kind::refused: return Sim::FaultKind::wrongAnswer;
    case Kind::stall: return Sim::FaultKind::stall;
    }
    // Reached only for a value outside the enumeration; with no default in the switch, a compiler
    // can warn when a new kind is left unmapped.
    return Sim::FaultKind::noAnswer;
}

// Its faults, each hitting the first request of its kind.
inline std::vector<Sim::Fault> simulatedDeviceFaults(const SimulatedDeviceChoice& device)
{
    using Choice = SimulatedFaultChoice;
    std::vector<Sim::Fault> faults;
    for (const auto& choice : device.faults)
    {
        Sim::Fault fault(simulatedFaultKind(choice.kind));
        // Slow picks the shorter delay for the channel; every other kind gets the late one.
        const bool slow = choice.kind == Choice::Kind::slowAnswer;
        if (choice.request == Choice::Request::bootloaderCommand)
            fault.onChannel(Sim::Channel::bootloader)
                .onCommand(choice.command)
                .after(slow ? slowBootloaderAnswer : lateBootloaderAnswer);
        else if (choice.request == Choice::Request::bootloaderOrdinal)
            fault.onChannel(Sim::Channel::bootloader)
                .atChannelRequestIndex(choice.ordinal - 1)
                .after(slow ? slowBootloaderAnswer : lateBootloaderAnswer);
        else
            fault.onChannel(Sim::Channel::midi)
                .onCommand(choice.request == Choice::Request::identify ? SysExProtocol::identifyCommand
                                                                       : SysExProtocol::restartToBootloaderCommand)
                .after(slow ? slowSysExAnswer : lateSysExAnswer);
        // Wrong and refused both answer with the unaccepted word; only refused also marks the
        // request as not carried out.
        if (choice.kind == Choice::Kind::wrongAnswer || choice.kind == Choice::Kind::refused)
            fault.answering(unacceptedBootloaderAnswer);
        if (choice.kind == Choice::Kind::refused)
            fault.notCarriedOut();
        faults.push_back(fault);
    }
    return faults;
}
} // namespace Varnel::Cli
