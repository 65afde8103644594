#include "app/MainComponent.h"

#include "app/FirmwareUpdateApplication.h"

namespace
{
constexpr int panelWidth = 400;
constexpr int panelHeight = 190;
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
    if (!onLoadOfflineFirmware)
        return;

    juce::PopupMenu menu;
    menu.addItem("Load offline firmware",
                 [this]
                 {
                     if (onLoadOfflineFirmware)
                         onLoadOfflineFirmware();
                 });
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this));
}

MainComponent::MainComponent(const Varnel::AppEnvironment& appEnvironment)
    : upgrader(std::make_unique<Varnel::FirmwareUpgrader>(
        [this](bool success, const juce::String& message) { showResult(success, message); }, appEnvironment.endpoints,
        appEnvironment.makeMidiBackend ? appEnvironment.makeMidiBackend() : nullptr))
    , environment(appEnvironment)
{
    addAndMakeVisible(refreshButton);
    addAndMakeVisible(closeButton);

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

    setSize(panelWidth, panelHeight);
    fileChooser =
        std::make_unique<juce::FileChooser>("Select the firmware file to load", juce::File(), "*.fw", true, false);
}

MainComponent::~MainComponent() = default;

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF555555));
}

void MainComponent::resized()
{
    const int buttonWidth = juce::jmax(0, getWidth() - 220);
    const int buttonHeight = juce::jmax(0, getHeight() - 144);
    refreshButton.setBounds(110, 37, buttonWidth, buttonHeight);
    closeButton.setBounds(110, 107, buttonWidth, buttonHeight);
}

void MainComponent::openFileChooser()
{
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [panel = SafePointer<MainComponent>(this)](const juce::FileChooser& chooser)
                             {
                                 const auto file = chooser.getResult();
                                 if (panel != nullptr && file.getFullPathName().isNotEmpty())
                                     panel->loadOfflineFile(file);
                             });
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
