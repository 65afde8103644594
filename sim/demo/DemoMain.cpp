// varnel-demo: the desktop application composed with a simulated world, so
// the whole update can be clicked through without an instrument or the
// maker's server: a Tocca II on firmware 3.1 on the emulated USB bus and its
// MIDI ports, and the reference firmware server on loopback offering 3.2.
// Pages the application would open in the browser are printed instead.
#include "app/FirmwareUpdateApplication.h"
#include "fwserver/DemoRepository.h"
#include "sim/usb/UsbEmulationEnvironment.h"
#include "sim/world/SimulatedWorld.h"

#include <iostream>

namespace
{
const juce::String installedVersion = "3.1";

std::vector<Varnel::Server::DemoFirmware> demoFirmwares()
{
    using Varnel::DeviceType;
    return { { DeviceType::tocca2, "3.0", 4, 19 },
             { DeviceType::tocca2, "3.1", 4, 19 },
             { DeviceType::tocca2, "3.2", 4, 21 },
             { DeviceType::pendulo, "3.2", 4, 21 } };
}

class DemoDesktop final : public Varnel::DesktopServices
{
public:
    void openInBrowser(const juce::URL& address) override
    {
        std::cout << "varnel-demo: the browser would open " << address.toString(true) << std::endl;
    }
    void copyToClipboard(const juce::String& text) override
    {
        Varnel::systemDesktopServices().copyToClipboard(text);
        std::cout << "varnel-demo: copied to the clipboard: " << text << std::endl;
    }
};

// The simulated world, made before the application that talks to it and
// destroyed after it.
class DemoWorld
{
protected:
    DemoWorld()
    {
        repository = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("varnel-demo-firmware-" + juce::Uuid().toDashedString());
        if (Varnel::Server::writeDemoRepository(repository, demoFirmwares()).isEmpty())
        {
            problem = "could not write the demo firmware files into " + repository.getFullPathName();
            return;
        }
        Varnel::Sim::WorldOptions options;
        options.repository = repository;
        world = std::make_unique<Varnel::Sim::SimulatedWorld>(options);
        if (!world->isReady())
        {
            problem = world->error();
            return;
        }
        Varnel::Sim::DeviceSettings tocca;
        tocca.model = Varnel::DeviceType::tocca2;
        tocca.firmwareVersion = Varnel::FirmwareVersion::textToNumber(installedVersion);
        // About as long as a real instrument is gone from USB when it
        // restarts, so the progress window can be watched.
        tocca.reenumerationDelay = std::chrono::milliseconds(1500);
        world->addDevice(tocca);
    }

    ~DemoWorld()
    {
        world.reset();
        repository.deleteRecursively();
    }

    Varnel::AppEnvironment makeEnvironment()
    {
        Varnel::AppEnvironment environment;
        if (world != nullptr && world->isReady())
        {
            environment.endpoints = world->endpoints();
            environment.makeMidiBackend = [this] { return world->makeMidiBackend(); };
        }
        environment.desktop = &desktop;
        return environment;
    }

    juce::File repository;
    std::unique_ptr<Varnel::Sim::SimulatedWorld> world;
    DemoDesktop desktop;
    juce::String problem;
};

class DemoApplication final : private DemoWorld, public FirmwareUpdateApplication
{
public:
    DemoApplication()
        : FirmwareUpdateApplication(makeEnvironment())
    {
    }

    // The demo may run next to the installed product.
    bool keepsToOneInstancePerUser() const override { return false; }

    void initialise(const juce::String& commandLine) override
    {
        if (problem.isNotEmpty())
        {
            std::cerr << "varnel-demo: " << problem << std::endl;
            setApplicationReturnValue(1);
            quit();
            return;
        }
        if (commandLine != internalRestartCommand)
            std::cout << "varnel-demo: a simulated Tocca II on firmware " << installedVersion
                      << " is attached; the local firmware server " << world->endpoints().firmwareServerBase
                      << " offers 3.2. Click \"Check for updates...\" to update it." << std::endl;
        FirmwareUpdateApplication::initialise(commandLine);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new DemoApplication(); };
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
