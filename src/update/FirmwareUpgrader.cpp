#include "update/FirmwareUpgrader.h"

#include "midi/JuceMidiBackend.h"

namespace Varnel
{
namespace
{
constexpr int stopTimeoutMilliseconds = 10000;
constexpr int destructorStopMilliseconds = 1000;
} // namespace

FirmwareUpgrader::FirmwareUpgrader(CompletionHandler onDone, ServerEndpoints endpoints,
                                   std::unique_ptr<MidiBackend> backend)
    : juce::ThreadWithProgressWindow("Firmware update in progress", true, false, stopTimeoutMilliseconds)
    , midiBackend(backend != nullptr ? std::move(backend) : std::make_unique<JuceMidiBackend>())
    , engine(std::make_unique<UpdateEngine>(host, *midiBackend, std::move(endpoints)))
    , onFirmwareUpdateDone(std::move(onDone))
{
    styleWindow();
}

FirmwareUpgrader::~FirmwareUpgrader()
{
    stopThread(destructorStopMilliseconds);
}

void FirmwareUpgrader::styleWindow()
{
    auto* window = getAlertWindow();
    if (window == nullptr)
        return;

    // The user cannot cancel a run: stopping half-way is what bricks devices.
    window->setEscapeKeyCancels(false);
    window->setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xFF555555));
    window->setColour(juce::AlertWindow::textColourId, juce::Colour(0xFFFFFFFF));
    for (auto* child : window->getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*>(child))
        {
            bar->setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF90A0B0));
            bar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFFFFFFF));
        }
}

void FirmwareUpgrader::startUpdateToVersion(const juce::String& versionText)
{
    engine->prepareUpdateToVersion(versionText);
    launchInFront();
}

void FirmwareUpgrader::startUpdateFromFile(const juce::File& file)
{
    engine->prepareUpdateFromFile(file);
    launchInFront();
}

void FirmwareUpgrader::launchInFront()
{
    // The window was made with the panel, before the main window, so its
    // native window sits below the main window; showing it again does not
    // raise it on every desktop (an X server without a window manager keeps
    // the order). A fresh native window opens on top.
    if (auto* window = getAlertWindow())
    {
        window->removeFromDesktop();
        window->addToDesktop();
    }
    launchThread();
}

void FirmwareUpgrader::run()
{
    engine->run();
}

void FirmwareUpgrader::threadComplete(bool)
{
    // The thread has been joined: the outcome is safe to read here.
    if (onFirmwareUpdateDone)
        onFirmwareUpdateDone(engine->succeeded, engine->outcomeMessage());
}
} // namespace Varnel
