/*
 * Runs the whole application against a simulated world, a recording desktop and whatever devices a
 * test adds. environment() bundles the world's endpoints, a MIDI backend factory tied to this
 * world and the desktop, and start() hands that bundle to a new application, which it then
 * initialises with the command line. Tests drive the main panel, wait for modal dialogs by running
 * the message loop, and count the requests the firmware server received. Teardown closes open
 * dialogs, shuts the application down, destroys it and then lets posted messages run.
 */
#include "AppHarness.h"

#include "support/MessageLoop.h"

namespace Varnel::Testing
{
AppHarness::AppHarness(Sim::WorldOptions options)
    : world(std::move(options))
{
}

AppHarness::~AppHarness()
{
    // Dialogs are closed while the application still exists; shutdown is only called when start()
    // made an application.
    dismissAllDialogs();
    if (application != nullptr)
        application->shutdown();
    application.reset();
    // Lets messages posted during shutdown and destruction run while the world and desktop members
    // still exist.
    settle();
}

std::shared_ptr<Sim::SimulatedDevice> AppHarness::addTocca(const juce::String& version)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = FirmwareVersion::textToNumber(version);
    return addDevice(settings);
}

std::shared_ptr<Sim::SimulatedDevice> AppHarness::addDevice(Sim::DeviceSettings settings)
{
    return world.addDevice(std::move(settings));
}

AppEnvironment AppHarness::environment()
{
    AppEnvironment environment;
    environment.endpoints = world.endpoints();
    // The lambda captures this, so every backend made later comes from this harness's world; the
    // environment must not outlive the harness.
    environment.makeMidiBackend = [this] { return world.makeMidiBackend(); };
    environment.desktop = &desktop;
    return environment;
}

void AppHarness::start(const juce::String& commandLine)
{
    start(commandLine, environment());
}

void AppHarness::start(const juce::String& commandLine, AppEnvironment appEnvironment)
{
    // A world that is not ready is reported with its error, but as EXPECT it does not stop the
    // test: the application is still made and initialised.
    EXPECT_TRUE(world.isReady()) << world.error();
    application = std::make_unique<FirmwareUpdateApplication>(std::move(appEnvironment));
    application->initialise(commandLine);
}

MainComponent& AppHarness::panel() const
{
    // Needs start() first, since it goes through the application's main window; the window's
    // content must be a MainComponent.
    auto* content = dynamic_cast<MainComponent*>(application->getMainWindow()->getContentComponent());
    jassert(content != nullptr);
    return *content;
}

juce::AlertWindow* AppHarness::checkForUpdates(const juce::String& expectedTitle, int timeoutMs)
{
    panel().refreshButton.triggerClick();
    return waitForDialog(expectedTitle, timeoutMs);
}

juce::AlertWindow* AppHarness::waitForResult(int timeoutMs)
{
    juce::AlertWindow* result = nullptr;
    Varnel::Test::runMessageLoopUntil(
        [&]
        {
            // Every open dialog is checked on each pass; if both result titles are open, the last
            // one in openDialogs() order is returned. Gives nullptr on timeout.
            for (auto* dialog : openDialogs())
                if (dialog->getName() == "Firmware update successful" || dialog->getName() == "Firmware update failed")
                    result = dialog;
            return result != nullptr;
        },
        timeoutMs);
    return result;
}

int AppHarness::requestsTo(const std::string& pathPrefix)
{
    int count = 0;
    // rfind with position 0 is a starts-with test: the prefix "/beta/" counts
    // "/beta/firmware-pendulo-3.2-beta.fw" but not "/firmware-tocca2-3.1.fw", and an empty prefix
    // counts every request.
    for (const auto& request : world.server().requests())
        if (request.target.rfind(pathPrefix, 0) == 0)
            ++count;
    return count;
}

void expectDialog(const juce::AlertWindow* dialog, juce::MessageBoxIconType icon, const juce::String& title,
                  const juce::String& message, const juce::StringArray& buttons)
{
    // ASSERT_NE leaves this void function early, so a missing dialog skips the checks below; the
    // failure message lists the titles that are open.
    ASSERT_NE(dialog, nullptr) << "no dialog \"" << title << "\"; open: " << openDialogTitles().joinIntoString(", ");
    const auto view = describe(*dialog);
    EXPECT_EQ(view.title, title);
    EXPECT_EQ(view.message, message);
    EXPECT_EQ(view.icon, icon);
    EXPECT_EQ(view.buttons, buttons);
}
} // namespace Varnel::Testing
