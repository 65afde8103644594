#include "app/FirmwareUpdateApplication.h"

#include "BuildSettings.h"
#include "app/AppIcon.h"
#include "app/AppLookAndFeel.h"
#include "app/DisplayAvailability.h"
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"
#include "model/ToolVersion.h"
#include "update/WindowOnScreen.h"
#include "update/WindowPlacement.h"

#include <cstdio>
#include <utility>

namespace
{
constexpr const char* applicationName = "Varnel Firmware Update";
constexpr int restartPauseMilliseconds = 200;
constexpr int maximumWindowSide = 32768;
constexpr const char* quitWaitsNotice =
    "A firmware update is in progress. You can close this tool when it has finished.";
// Task bars scale the window's icon down from this; title bars show 16 to 32.
constexpr int windowIconSize = 64;

// A blocking wait on the message thread, as the rebuild needs.
void pauseMessageThread(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(1);
}
juce::Colour defaultBackgroundColour()
{
    auto& lookAndFeel = juce::Desktop::getInstance().getDefaultLookAndFeel();
    const auto id = juce::ResizableWindow::backgroundColourId;
    return lookAndFeel.isColourSpecified(id) ? lookAndFeel.findColour(id) : juce::Colours::black;
}
} // namespace

FirmwareUpdateApplication::FirmwareUpdateApplication()
    : FirmwareUpdateApplication(Varnel::AppEnvironment{})
{
}

FirmwareUpdateApplication::FirmwareUpdateApplication(Varnel::AppEnvironment appEnvironment)
    : environment(std::move(appEnvironment))
{
}

FirmwareUpdateApplication::~FirmwareUpdateApplication()
{
    mainWindow.reset();
    if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

const juce::String FirmwareUpdateApplication::getApplicationName()
{
    return applicationName;
}

const juce::String FirmwareUpdateApplication::getApplicationVersion()
{
    return Varnel::BuildSettings::applicationVersion;
}

// One copy per user runs at a time, but the framework's own lock is one for
// the whole machine (a file in /var/tmp on Linux, a global mutex on Windows):
// it would keep a second user of the computer from starting the tool, or
// from taking the lock at all when the first user's lock file is not theirs
// to write. The application therefore keeps its own lock, per user, taken in
// initialiseApp before anything else.
bool FirmwareUpdateApplication::moreThanOneInstanceAllowed()
{
    return true;
}

bool FirmwareUpdateApplication::initialiseApp()
{
    if (const auto problem = Varnel::displayUnavailableReason(); problem.isNotEmpty())
    {
        std::fputs((problem + "\n").toRawUTF8(), stderr);
        setApplicationReturnValue(1);
        return false;
    }
    if (keepsToOneInstancePerUser())
        instanceLock = std::make_unique<Varnel::SingleInstanceLock>(applicationName);
    // A lock that cannot be made at all keeps no one from updating.
    if (instanceLock != nullptr && instanceLock->state() == Varnel::SingleInstanceLock::State::heldElsewhere)
    {
        // Returning false ends this process through shutdown() without
        // initialise(), as the framework does for a refused second start.
        std::fputs("Varnel Firmware Update is already running.\n", stderr);
        return false;
    }
    // JUCEApplication's own step, private to it, only adds the macOS menu
    // bar, which this tool does not have.
    return juce::JUCEApplicationBase::initialiseApp();
}

void FirmwareUpdateApplication::initialise(const juce::String& commandLine)
{
    if (lookAndFeel == nullptr)
    {
        lookAndFeel = std::make_unique<AppLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    }
    if (commandLine == internalRestartCommand)
        restartInternally();
    else
        startNormally();
}

void FirmwareUpdateApplication::startNormally()
{
    const auto title = getApplicationName() + " Tool (v" + getApplicationVersion() + ")";
    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow>(title, environment);

    // The dialog that may follow the question comes after the window.
    toolVersionCheckPending = true;
    mainWindow->callAfterFirstPaint([this] { checkToolVersion(); });
}

void FirmwareUpdateApplication::checkToolVersion()
{
    // The server may take up to its connection time-out to answer, or
    // longer to send its body: the window takes the user's input meanwhile,
    // and the dialog shows when the answer comes.
    toolVersionQuestion =
        std::make_unique<Varnel::ToolVersionQuestion>(environment.endpoints.firmwareServerBase, getApplicationVersion(),
                                                      [this](const juce::String& newerVersion)
                                                      {
                                                          toolVersionCheckPending = false;
                                                          if (newerVersion.isNotEmpty())
                                                              offerNewerToolVersion(newerVersion);
                                                      });
    toolVersionQuestion->ask();
}

void FirmwareUpdateApplication::restartInternally()
{
    // Everything of the old panel goes, its device connections included, so
    // the repeated check starts from fresh connections.
    mainWindow.reset();
    pauseMessageThread(restartPauseMilliseconds);
    mainWindow = std::make_unique<MainWindow>(getApplicationName(), environment);
    // A start-up question still waiting for the old window's first paint
    // waits for this one's; one already asked answers over the new window.
    if (toolVersionCheckPending && toolVersionQuestion == nullptr)
        mainWindow->callAfterFirstPaint([this] { checkToolVersion(); });
    pauseMessageThread(restartPauseMilliseconds);

    if (auto* panel = dynamic_cast<MainComponent*>(mainWindow->getContentComponent()))
    {
        panel->retryAfterRestart = true;
        panel->refreshButton.triggerClick();
    }
}

void FirmwareUpdateApplication::offerNewerToolVersion(const juce::String& latestVersion)
{
    auto* desktop = environment.desktop;
    const auto supportPage = juce::URL(Varnel::supportPageUrl(environment.endpoints));
    Varnel::showMessageBox(juce::MessageBoxIconType::InfoIcon, "New version available",
                           "A new version of this tool is available: version " + latestVersion,
                           { "Download New Version", "Close" },
                           [desktop, supportPage](int button)
                           {
                               if (button == 0)
                                   desktop->openInBrowser(supportPage);
                           });
}

void FirmwareUpdateApplication::shutdown()
{
    // A refused second instance arrives here without initialise().
    mainWindow.reset();
    toolVersionQuestion.reset();
}

void FirmwareUpdateApplication::anotherInstanceStarted(const juce::String&) {}

void FirmwareUpdateApplication::systemRequestedQuit()
{
    // The progress window keeps the panel's buttons away during an update,
    // but not the window's own close button. Leaving then would stop the run
    // half-way (an instrument without firmware) or, when the run does not
    // stop in time, kill its thread in the middle of a USB transfer.
    if (isUpdateRunning())
    {
        explainWhyQuittingWaits();
        return;
    }
    quit();
}

void FirmwareUpdateApplication::explainWhyQuittingWaits()
{
    // A line in the progress window, not a box over it: the progress stays
    // in view, and the line goes with the window when the run ends.
    if (auto* panel = mainWindow != nullptr ? dynamic_cast<MainComponent*>(mainWindow->getContentComponent()) : nullptr)
        panel->upgrader->showNotice(quitWaitsNotice);
}

bool FirmwareUpdateApplication::isUpdateRunning() const
{
    const auto* panel =
        mainWindow != nullptr ? dynamic_cast<MainComponent*>(mainWindow->getContentComponent()) : nullptr;
    return panel != nullptr && panel->upgrader->isThreadRunning();
}

void FirmwareUpdateApplication::requestInternalRestart()
{
    juce::MessageManager::callAsync(
        []
        {
            if (auto* app = dynamic_cast<FirmwareUpdateApplication*>(juce::JUCEApplication::getInstance()))
                app->initialise(internalRestartCommand);
        });
}

FirmwareUpdateApplication::MainWindow::MainWindow(const juce::String& title, const Varnel::AppEnvironment& environment)
    : juce::DocumentWindow(title, defaultBackgroundColour(), juce::DocumentWindow::allButtons, true)
    , icon(Varnel::applicationIcon(windowIconSize))
{
    setUsingNativeTitleBar(true);
    setContentOwned(std::make_unique<MainComponent>(environment).release(), true);
    setResizable(true, true);
    setResizeLimits(MainComponent::designWidth, MainComponent::designHeight, maximumWindowSide, maximumWindowSide);
    // The focus goes on to the panel's first button, so the keyboard works
    // from the start.
    setWantsKeyboardFocus(false);
    centreWithSize(getWidth(), getHeight());
    showIcon();
    setVisible(true);
    // A window manager that maps the window before it has read where it
    // belongs places it by its own rule (openbox: the screen's top-left).
    Varnel::holdPlacementUntilSettled(*this);
}

void FirmwareUpdateApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    showIcon();
}

void FirmwareUpdateApplication::MainWindow::showIcon()
{
    // The native window's icon (_NET_WM_ICON on X11), which window managers
    // and task bars show; JUCE draws no title-bar icon of its own with a
    // native title bar.
    if (auto* peer = getPeer(); peer != nullptr && icon.isValid())
        peer->setIcon(icon);
}

FirmwareUpdateApplication::MainWindow::~MainWindow() = default;

void FirmwareUpdateApplication::MainWindow::callAfterFirstPaint(std::function<void()> action)
{
    afterFirstPaint = std::move(action);
    onScreenBeforeLastPaint = false;
    repaint();
}

void FirmwareUpdateApplication::MainWindow::paintOverChildren(juce::Graphics&)
{
    if (!afterFirstPaint || paintHandlerPosted)
        return;
    // Not from inside the paint: the drawing is handed to the screen only
    // after this returns.
    paintHandlerPosted = true;
    juce::MessageManager::callAsync(
        [window = SafePointer<MainWindow>(this)]
        {
            if (window != nullptr)
                window->afterPaint();
        });
}

void FirmwareUpdateApplication::MainWindow::afterPaint()
{
    paintHandlerPosted = false;
    auto* peer = getPeer();
    if (!afterFirstPaint || peer == nullptr)
        return;
    // Drawn before the window was on the screen, the picture was lost; the
    // window is exposed when it arrives there, which brings another paint.
    if (!isWindowOnScreen(*peer))
        return;
    if (!onScreenBeforeLastPaint && canPaintBeforeShownBeLost())
    {
        onScreenBeforeLastPaint = true;
        repaint();
        return;
    }
    std::exchange(afterFirstPaint, {})();
}

void FirmwareUpdateApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
