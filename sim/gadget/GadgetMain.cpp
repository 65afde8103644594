// varnel-gadget: a simulated instrument as a real USB device, through
// GadgetFS (for a guest with dummy_hcd) or USB/IP (vhci-hcd, any number of
// instruments at once); see scripts/kernel-test.sh.
//   varnel-gadget --device tocca2@3.1 [--serial VN0002] [--state-dir DIR]
//                 [--usbip /sys/devices/platform/vhci_hcd.0 [--usbip-speed full|high]]
//                 [--unplug-on-command 0x37 --replug-after-ms 1500] [--plug-in-when FILE]
//                 [--fault-points SAMPLE]
#include "cli/SimulatedDeviceSettings.h"
#include "cli/SimulationOption.h"
#include "sim/gadget/InstrumentGadget.h"
#include "sim/gadget/StopSignals.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace
{
// The settings come from the same parser that the host tool's simulation option uses, so both
// describe devices the same way.
Varnel::Sim::DeviceSettings settingsOf(const Varnel::Cli::SimulatedDeviceChoice& choice)
{
    auto settings = Varnel::Cli::simulatedDeviceSettings(choice);
    // The real bus takes its own time to enumerate the next appearance.
    settings.reenumerationDelay = std::chrono::milliseconds(0);
    return settings;
}
} // namespace

// Exit codes: 2 for a bad command line, 1 when the bus refuses the device or a later reconnect
// fails, and 0 after a stop signal.
int main(int argc, char** argv)
{
    CLI::App app{ "A simulated Varnel instrument on a real USB bus through GadgetFS or USB/IP" };
    std::string deviceText;
    std::string stateFolder;
    // A value of -1 means the option was not given: no unplug fault and no replug.
    int unplugCommand = -1;
    int replugAfterMs = -1;
    Varnel::Sim::GadgetOptions options;
    app.add_option("--device", deviceText, "MODEL@VERSION[:FLAG...], as varnel-fwupdate --simulate takes one")
        ->required();
    // The defaults come from GadgetOptions, so the help text shows them.
    app.add_option("--gadgetfs", options.gadgetFolder, "Where gadgetfs is mounted")->capture_default_str();
    app.add_option("--serial", options.serialNumber, "USB serial number string")->capture_default_str();
    app.add_option("--usbip", options.usbipController,
                   "Go on the bus through this USB/IP controller's sysfs folder (vhci-hcd) instead of GadgetFS");
    std::string usbipSpeed = "full";
    app.add_option("--usbip-speed", usbipSpeed, "The speed the device has on the USB/IP port")
        ->check(CLI::IsMember({ "full", "high" }))
        ->capture_default_str();
    app.add_option("--state-dir", stateFolder, "Folder for the files 'state' and 'flash.bin'");
    app.add_option("--unplug-on-command", unplugCommand,
                   "Unplug while the host waits for the answer to the first bootloader request with this command "
                   "byte (for example 0x37, programPage)");
    app.add_option("--replug-after-ms", replugAfterMs, "Plug in again this long after an unplug");
    std::string plugInWhen;
    app.add_option("--plug-in-when", plugInWhen, "Stay off the bus until this file exists");
    std::string faultPointSample;
    app.add_option("--fault-points", faultPointSample,
                   "Write the file 'fault-points': the bootloader requests of this sample (phase-last, "
                   "phase-ends, page-boundaries or every-request) of the update the host makes");
    // Returns from main on a parse error or on a help request.
    CLI11_PARSE(app, argc, argv);

    Varnel::Cli::SimulationSetup setup;
    juce::String problem;
    // The device text may name several devices, but this program serves exactly one. An empty
    // problem means parsing succeeded and only the count was wrong.
    if (!Varnel::Cli::parseSimulationOption(deviceText, setup, problem) || setup.devices.size() != 1)
    {
        std::cerr << "error: --device: " << (problem.isEmpty() ? "exactly one device" : problem) << '\n';
        return 2;
    }
    options.stateFolder = stateFolder;
    options.plugInWhen = plugInWhen;
    // Any other checked value is "full", which keeps the option's default speed.
    if (usbipSpeed == "high")
        options.usbipSpeed = Varnel::Sim::UsbipConnection::Speed::high;
    if (!faultPointSample.empty())
    {
        options.faultPointSample = Varnel::Sim::pointSampleFromText(juce::String(faultPointSample));
        // The fault-points file is written into the state folder, so the sample needs --state-dir
        // as well as a name that pointSampleFromText accepts.
        if (!options.faultPointSample || stateFolder.empty())
        {
            std::cerr << "error: --fault-points takes phase-last, phase-ends, page-boundaries or every-request, with "
                         "--state-dir\n";
            return 2;
        }
    }
    // Only a value of 0 or more sets replugAfter; 0 plugs the device in again right after the
    // unplug.
    if (replugAfterMs >= 0)
        options.replugAfter = std::chrono::milliseconds(replugAfterMs);

    // Faults are added before run, so they already apply to the first appearance on the bus.
    Varnel::Sim::InstrumentGadget gadget(settingsOf(setup.devices.front()), options);
    for (const auto& fault : Varnel::Cli::simulatedDeviceFaults(setup.devices.front()))
        gadget.device().addFault(fault);
    // Restricted to the bootloader channel and this command byte, so MIDI and vendor requests
    // never trigger the unplug.
    if (unplugCommand >= 0)
        gadget.device().addFault(Varnel::Sim::Fault(Varnel::Sim::FaultKind::unplug)
                                     .onChannel(Varnel::Sim::Channel::bootloader)
                                     .onCommand(static_cast<std::uint32_t>(unplugCommand)));

    std::string reason;
    // Blocks until a stop signal sets the flag, or until a connection fails.
    if (!gadget.run(Varnel::Sim::stopOnSignals(), reason))
    {
        std::cerr << "error: " << reason << '\n';
        return 1;
    }
    return 0;
}
