#pragma once

#include "app/AppEnvironment.h"
#include "app/SingleInstanceLock.h"
#include "app/ToolVersionQuestion.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The application object: one window holding the main panel, the start-up
// check for a newer tool version, and the internal restart that rebuilds the
// window when a device check asks for it.
class FirmwareUpdateApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* internalRestartCommand = "internal-restart-command";

    FirmwareUpdateApplication();
    explicit FirmwareUpdateApplication(Varnel::AppEnvironment environment);
    ~FirmwareUpdateApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    bool initialiseApp() override;
    // A second copy started by the same user ends at once.
    virtual bool keepsToOneInstancePerUser() const { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // Posts a rebuild of the window through the message loop; returns at once.
    static void requestInternalRestart();

    // An update run is in progress; requests to quit are refused meanwhile.
    bool isUpdateRunning() const;

    // The start-up question for a newer tool version is asked after the
    // window's first paint, without holding up the window; true until its
    // answer has come (or the server gave none).
    bool isToolVersionCheckPending() const { return toolVersionCheckPending; }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow(const juce::String& title, const Varnel::AppEnvironment& environment);
        ~MainWindow() override;
        void closeButtonPressed() override;

        // Runs the action once, through the message loop, after the window
        // has been painted on the screen and the drawing has reached it.
        void callAfterFirstPaint(std::function<void()> action);

    private:
        void paintOverChildren(juce::Graphics& g) override;
        void parentHierarchyChanged() override;
        void afterPaint();
        // Gives the native window the application's icon; JUCE makes a new
        // native window now and then (the native title bar, a style change).
        void showIcon();

        const juce::Image icon;

        std::function<void()> afterFirstPaint;
        bool paintHandlerPosted = false;
        bool onScreenBeforeLastPaint = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    MainWindow* getMainWindow() const { return mainWindow.get(); }
    const Varnel::AppEnvironment& getEnvironment() const { return environment; }

private:
    void startNormally();
    void restartInternally();
    void checkToolVersion();
    void explainWhyQuittingWaits();
    void offerNewerToolVersion(const juce::String& latestVersion);

    Varnel::AppEnvironment environment;
    std::unique_ptr<Varnel::SingleInstanceLock> instanceLock;
    // Everything drawn uses it: it outlives the window.
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<Varnel::ToolVersionQuestion> toolVersionQuestion;
    bool toolVersionCheckPending = false;
};
