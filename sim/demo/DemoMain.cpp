// varnel-demo: the desktop application composed with a simulated world, so
// the whole update can be clicked through without an instrument or the
// maker's server: a Tocca II on firmware 3.1 on the emulated USB bus and its
// MIDI ports, and the reference firmware server on loopback offering 3.2.
// Pages the application would open in the browser are printed instead.
#include "app/FirmwareUpdateApplication.h"
#include "fwserver/DemoRepository.h"
#include "sim/usb/UsbEmulationEnvironment.h"
#include "sim/world/SimulatedWorld.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pthread.h>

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

// The user's temporary folder ($TMPDIR), as other programs use it.
juce::File temporaryFolder()
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("TMPDIR", {});
    if (juce::File::isAbsolutePath(folder) && juce::File(folder).isDirectory())
        return juce::File(folder);
    return juce::File::getSpecialLocation(juce::File::tempDirectory);
}

// Ending the demo with a signal (Ctrl+C in its terminal, SIGTERM from the
// session) ends it as its "Close" button does, so the world is taken down and
// the firmware folder removed. The signals are taken by a thread of their
// own; a second one ends the process at once.
class QuitOnTerminationSignals
{
public:
    QuitOnTerminationSignals()
    {
        sigemptyset(&signals);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset(&signals, signal);
        // Blocked before any other thread starts, so every thread inherits it.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        waiter = std::thread([this] { waitForSignals(); });
    }
    ~QuitOnTerminationSignals()
    {
        ending = true;
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    QuitOnTerminationSignals(const QuitOnTerminationSignals&) = delete;
    QuitOnTerminationSignals& operator=(const QuitOnTerminationSignals&) = delete;

private:
    void waitForSignals()
    {
        int signal = 0;
        bool quitAsked = false;
        while (sigwait(&signals, &signal) == 0 && !ending)
        {
            if (quitAsked)
                std::_Exit(128 + signal);
            quitAsked = true;
            juce::MessageManager::callAsync(
                []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->quit();
                });
        }
    }

    sigset_t signals{};
    std::atomic<bool> ending{ false };
    std::thread waiter;
};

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
        repository = temporaryFolder().getChildFile("varnel-demo-firmware-" + juce::Uuid().toDashedString());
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
    const QuitOnTerminationSignals quitOnSignals;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new DemoApplication(); };
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
