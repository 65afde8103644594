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
    settings.startMode = device.startInBootloader || !device.firmwareVersion.has_value() ? Sim::DeviceMode::bootloader
                                                                                         : Sim::DeviceMode::firmware;
    settings.vendorInterface = device.vendorInterface;
    settings.legacyIdentify =
        device.legacyIdentify ? Sim::LegacyIdentify::onlyAnswered : Sim::LegacyIdentify::notAnswered;
    settings.legacyReplyDataLength = device.legacyReplyDataLength;
    settings.midiSilent = device.silent;
    return settings;
}

// A late answer comes after the tool's wait for it has ended: 500 ms for a
// SysEx reply, 1000 ms for a bootloader answer.
inline constexpr std::chrono::milliseconds lateSysExAnswer{ 800 };
inline constexpr std::chrono::milliseconds lateBootloaderAnswer{ 1300 };

// Its faults, each hitting the first request of its kind.
inline std::vector<Sim::Fault> simulatedDeviceFaults(const SimulatedDeviceChoice& device)
{
    using Choice = SimulatedFaultChoice;
    std::vector<Sim::Fault> faults;
    for (const auto& choice : device.faults)
    {
        const auto kind = choice.kind == Choice::Kind::noAnswer     ? Sim::FaultKind::noAnswer
                          : choice.kind == Choice::Kind::lateAnswer ? Sim::FaultKind::lateAnswer
                          : choice.kind == Choice::Kind::unplug     ? Sim::FaultKind::unplug
                                                                    : Sim::FaultKind::powerLoss;
        Sim::Fault fault(kind);
        fault.after(lateSysExAnswer);
        if (choice.request == Choice::Request::bootloaderCommand)
            fault.onChannel(Sim::Channel::bootloader).onCommand(choice.command).after(lateBootloaderAnswer);
        else
            fault.onChannel(Sim::Channel::midi)
                .onCommand(choice.request == Choice::Request::identify ? SysExProtocol::identifyCommand
                                                                       : SysExProtocol::restartToBootloaderCommand);
        faults.push_back(fault);
    }
    return faults;
}
} // namespace Varnel::Cli
