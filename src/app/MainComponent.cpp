#include "app/MainComponent.h"

#include "app/AppLookAndFeel.h"
#include "app/DownloadsFolder.h"
#include "app/FirmwareUpdateApplication.h"
#include "update/WindowPlacement.h"

namespace
{
// Where the buttons stand on a panel of the designed size.
const juce::Rectangle<float> refreshButtonArea(110.0f, 37.0f, 180.0f, 46.0f);
const juce::Rectangle<float> closeButtonArea(110.0f, 107.0f, 180.0f, 46.0f);

// The key that opens a focused control's context menu. The Menu key does the
// same in other programs, but JUCE 7.0.5 hands it to no key handler (X11
// drops its keysym, Windows treats it as a modifier).
bool isContextMenuKey(const juce::KeyPress& key)
{
    return key == juce::KeyPress(juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0);
}

juce::Rectangle<int> scaledToPanel(juce::Rectangle<float> area, int width, int height)
{
    const auto scale = juce::AffineTransform::scale(static_cast<float>(width) / MainComponent::designWidth,
                                                    static_cast<float>(height) / MainComponent::designHeight);
    return area.transformedBy(scale).toNearestInt();
}
} // namespace

RefreshButton::RefreshButton(const juce::String& buttonText)
    : juce::TextButton(buttonText)
{
}

RefreshButton::~RefreshButton() = default;

void RefreshButton::clicked(const juce::ModifierKeys& modifiers)
{
    if (!modifiers.isRightButtonDown())
    {
        if (onRefresh)
            onRefresh();
        return;
    }
    showOfflineMenu();
}

void RefreshButton::showOfflineMenu()
{
    if (!onLoadOfflineFirmware)
        return;
    juce::PopupMenu::Item item("Load offline firmware");
    item.shortcutKeyDescription = offlineLoadShortcut().getTextDescriptionWithIcons();
    item.action = [this]
    {
        if (onLoadOfflineFirmware)
            onLoadOfflineFirmware();
    };
    juce::PopupMenu menu;
    menu.addItem(std::move(item));
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this));
}

juce::KeyPress RefreshButton::offlineLoadShortcut()
{
    return juce::KeyPress('o', juce::ModifierKeys::commandModifier, 0);
}

bool RefreshButton::keyPressed(const juce::KeyPress& key)
{
    if (!isContextMenuKey(key))
        return juce::TextButton::keyPressed(key);
    showOfflineMenu();
    return true;
}

MainComponent::MainComponent(const Varnel::AppEnvironment& appEnvironment)
    : upgrader(std::make_unique<Varnel::FirmwareUpgrader>(
        [this](bool success, const juce::String& message) { showResult(success, message); }, appEnvironment.endpoints,
        appEnvironment.makeMidiBackend ? appEnvironment.makeMidiBackend() : nullptr, this))
    , environment(appEnvironment)
{
    Varnel::setDialogAnchor(this);
    addAndMakeVisible(refreshButton);
    addAndMakeVisible(closeButton);
    for (auto* button : { static_cast<juce::Button*>(&refreshButton), static_cast<juce::Button*>(&closeButton) })
        button->addKeyListener(&AppLookAndFeel::focusedButtonKeys());

    refreshButton.onRefresh = [this]
    {
        if (detectDevice())
            checkFirmwareList();
    };
    refreshButton.onLoadOfflineFirmware = [this]
    {
        if (detectDevice())
            openFileChooser();
    };
    closeButton.onClick = []
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    };

    setSize(designWidth, designHeight);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF555555));
}

void MainComponent::resized()
{
    // Scaling keeps the gap between the buttons, so they never overlap, and
    // the window is never smaller than designed, so their labels fit.
    refreshButton.setBounds(scaledToPanel(refreshButtonArea, getWidth(), getHeight()));
    closeButton.setBounds(scaledToPanel(closeButtonArea, getWidth(), getHeight()));
}

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    if (key != RefreshButton::offlineLoadShortcut() || !refreshButton.onLoadOfflineFirmware)
        return false;
    refreshButton.onLoadOfflineFirmware();
    return true;
}

juce::File MainComponent::offlineFileStartFolder() const
{
    if (lastOfflineFileFolder.isDirectory())
        return lastOfflineFileFolder;
    if (const auto downloads = Varnel::userDownloadsFolder(); downloads.isDirectory())
        return downloads;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void MainComponent::openFileChooser()
{
    // A desktop's own dialog belongs to the main window. JUCE's own dialog,
    // given a parent, is drawn inside it, clipped to the small window: it
    // gets a window of its own instead.
    auto* owner = juce::FileChooser::isPlatformDialogAvailable() ? this : nullptr;
    fileChooser = std::make_unique<juce::FileChooser>("Select the firmware file to load", offlineFileStartFolder(),
                                                      "*.fw", true, false, owner);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [panel = SafePointer<MainComponent>(this)](const juce::FileChooser& chooser)
                             {
                                 const auto file = chooser.getResult();
                                 if (panel != nullptr && file.getFullPathName().isNotEmpty())
                                     panel->loadOfflineFile(file);
                             });
    // JUCE's own chooser is a modal window (a desktop's chooser is another
    // program's, and nothing is modal then).
    Varnel::holdModalPlacementUntilSettled();
    fileDialogFocus.takeOver();
}

Varnel::ButtonHandler MainComponent::panelHandler(std::function<void(MainComponent&, int)> action)
{
    return [panel = SafePointer<MainComponent>(this), action = std::move(action)](int button)
    {
        if (panel != nullptr)
            action(*panel, button);
    };
}

void MainComponent::openInBrowser(const juce::String& pagePath)
{
    environment.desktop->openInBrowser(juce::URL(environment.endpoints.websiteBase + pagePath));
}
