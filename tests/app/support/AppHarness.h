#pragma once

#include "Dialogs.h"
#include "RecordingDesktop.h"

#include "app/FirmwareUpdateApplication.h"
#include "app/MainComponent.h"
#include "sim/world/SimulatedWorld.h"

#include <gtest/gtest.h>

namespace Varnel::Testing
{
// The whole application in this process against a simulated world: the
// instruments a test adds, the local firmware server and a recording desktop.
// Add devices and script the server before start().
class AppHarness
{
public:
    explicit AppHarness(Sim::WorldOptions options = {});
    ~AppHarness();

    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    std::shared_ptr<Sim::SimulatedDevice> addTocca(const juce::String& version);
    std::shared_ptr<Sim::SimulatedDevice> addDevice(Sim::DeviceSettings settings);

    AppEnvironment environment();

    // Makes the application object and calls initialise as the framework
    // would.
    void start(const juce::String& commandLine = {});
    // The same with the environment a test changed (another server, say).
    void start(const juce::String& commandLine, AppEnvironment appEnvironment);

    FirmwareUpdateApplication& app() { return *application; }
    FirmwareUpdateApplication::MainWindow* window() const { return application->getMainWindow(); }
    MainComponent& panel() const;

    // Clicks "Check for updates..." and waits for the dialog it leads to.
    juce::AlertWindow* checkForUpdates(const juce::String& expectedTitle, int timeoutMs = 15000);

    // Waits for an update run to end in a result dialog.
    juce::AlertWindow* waitForResult(int timeoutMs = 60000);

    // Requests the firmware server received whose path starts with prefix.
    int requestsTo(const std::string& pathPrefix);

    Sim::SimulatedWorld world;
    RecordingDesktop desktop;

private:
    std::unique_ptr<FirmwareUpdateApplication> application;
};

// A dialog as the test expects to see it, for one-line comparisons.
void expectDialog(const juce::AlertWindow* dialog, juce::MessageBoxIconType icon, const juce::String& title,
                  const juce::String& message, const juce::StringArray& buttons);
} // namespace Varnel::Testing
