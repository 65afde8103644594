#pragma once

#include "app/AppEnvironment.h"
#include "app/FileDialogFocus.h"
#include "app/MessageBoxes.h"
#include "update/FirmwareUpgrader.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The check button: an ordinary click runs the online update check, a
// right-click offers the offline update.
class RefreshButton : public juce::TextButton
{
public:
    explicit RefreshButton(const juce::String& buttonText);
    ~RefreshButton() override;

    std::function<void()> onRefresh;
    std::function<void()> onLoadOfflineFirmware;

    // The menu of a right-click, which the keyboard's context-menu key
    // (Shift+F10) opens too; it names the item's shortcut.
    void showOfflineMenu();

    // Opens "Load offline firmware" from anywhere in the window.
    static juce::KeyPress offlineLoadShortcut();

protected:
    void clicked(const juce::ModifierKeys& modifiers) override;
    bool keyPressed(const juce::KeyPress& key) override;
};

// The whole content of the main window: "Check for updates..." and "Close",
// the update job, and what the last device and firmware checks found.
class MainComponent : public juce::Component
{
public:
    explicit MainComponent(const Varnel::AppEnvironment& environment = {});
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // The panel's designed size: the buttons stand exactly as designed here
    // and scale with the panel, so it is also the window's smallest size.
    static constexpr int designWidth = 400;
    static constexpr int designHeight = 190;

    // The update check.
    bool detectDevice();
    void checkFirmwareList();

    // The offline update.
    void showOfflineDownloadDialog(int buttonIndex);
    void showOfflinePerformDialog(const juce::String& downloadAddress, int buttonIndex);
    void loadOfflineFile(const juce::File& file);
    // Where the file dialog starts: the folder of the file chosen last in
    // this session, else the user's downloads folder (where the download
    // dialog sends them), else their home folder.
    juce::File offlineFileStartFolder() const;

    void showResult(bool success, const juce::String& errorText);

    void openInBrowser(const juce::String& pagePath);

    static constexpr const char* changelogPage = "pages/tocca-firmware-changelog";

    std::unique_ptr<Varnel::FirmwareUpgrader> upgrader;
    RefreshButton refreshButton{ "Check for updates..." };
    juce::TextButton closeButton{ "Close" };
    juce::String deviceName;
    Varnel::FirmwareVersion currentVersion;
    Varnel::FirmwareVersion targetVersion;
    // Declared first, so that it outlives the dialog it listens to.
    Varnel::FileDialogFocus fileDialogFocus;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File lastOfflineFileFolder;
    Varnel::DeviceType detectedType = Varnel::DeviceType::invalid;
    Varnel::FirmwareVersion detectedVersion;
    bool hasOldBootloader = false;
    bool hasMultipleDevices = false;
    bool hasCommunicationError = false;
    bool retryAfterRestart = false;

private:
    void openFileChooser();

    // A dialog handler that acts on this panel only while it still exists: an
    // internal restart may replace the panel while a dialog is open.
    Varnel::ButtonHandler panelHandler(std::function<void(MainComponent&, int)> action);

    Varnel::AppEnvironment environment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
