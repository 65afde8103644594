#pragma once

#include "update/UpdateEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Varnel
{
// The update job of the application: the engine behind JUCE's modal progress
// window. A run executes on this object's thread; the window shows its status
// line and progress and offers no way to cancel.
class FirmwareUpgrader : public juce::ThreadWithProgressWindow
{
public:
    using CompletionHandler = std::function<void(bool succeeded, const juce::String& message)>;

    // Without a MIDI backend the job uses JUCE's MIDI devices.
    // The progress window opens centred on centreAround (the screen when
    // none), which must outlive this object.
    FirmwareUpgrader(CompletionHandler onFirmwareUpdateDone, ServerEndpoints endpoints = defaultServerEndpoints(),
                     std::unique_ptr<MidiBackend> midiBackend = nullptr, juce::Component* centreAround = nullptr);
    ~FirmwareUpgrader() override;

    void startUpdateToVersion(const juce::String& versionText);
    void startUpdateFromFile(const juce::File& file);

    // Operations between runs, on the message thread.
    DetectionResult detect() { return engine->detect(); }
    bool checkSession() { return engine->checkSession(); }
    void closeUsbLinks() { engine->closeUsbLinks(); }
    bool fetchFirmwareList() { return engine->fetchFirmwareList(); }
    juce::String downloadLatestUrl() const { return engine->downloadLatestUrl(); }
    juce::StringArray versionTexts() const { return engine->versionTexts(); }
    const juce::String& errorMessage() const { return engine->errorMessage; }

    UpdateEngine& getEngine() { return *engine; }
    // What the engine reports through: its status lines and progress reach
    // the window from here.
    EngineHost& getHost() { return host; }

    // A note below the progress bar until the run ends (why the tool cannot
    // close now, say): the progress stays in view, and the note goes with
    // the window. Message thread; nothing while no window is shown.
    void showNotice(const juce::String& text);
    bool isNoticeShown() const { return noticeLabel.getParentComponent() != nullptr; }

    void run() override;
    void threadComplete(bool userPressedCancel) override;

private:
    // Hands the engine's progress, status, stop checks and waits to this
    // thread and its window.
    class WindowHost final : public EngineHost
    {
    public:
        explicit WindowHost(FirmwareUpgrader& owner)
            : upgrader(owner)
        {
        }
        void setProgress(double progress) override { upgrader.setProgress(progress); }
        void setStatusMessage(const juce::String& message) override { upgrader.statusLine.set(message); }
        bool shouldStop() const override { return upgrader.threadShouldExit(); }
        void wait(int milliseconds) override { upgrader.wait(milliseconds); }

    private:
        FirmwareUpgrader& upgrader;
    };

    // The engine's status lines on their way to the window: on the message
    // thread each is shortened to one line of the window's width, so a long
    // file name never widens the window for good.
    class StatusLine final : private juce::Timer
    {
    public:
        explicit StatusLine(FirmwareUpgrader& owner)
            : upgrader(owner)
        {
        }
        ~StatusLine() override { stopTimer(); }

        // Any thread.
        void set(const juce::String& text);
        // Message thread: passing lines on during a run.
        void start();
        void stop();

    private:
        void timerCallback() override;

        FirmwareUpgrader& upgrader;
        juce::CriticalSection lock;
        juce::String latest;
        bool changed = false;
    };

    void styleWindow();
    void launchInFront();
    void addStatusLabel(juce::AlertWindow& window);
    // The window lays its parts out top to bottom in the order they came;
    // the status line, which came after the bar, goes above it again.
    void moveStatusLabelAboveBar(juce::AlertWindow& window);
    juce::ProgressBar* progressBarOf(juce::AlertWindow& window) const;
    void removeFromWindow(juce::Component& part);
    void clearWindow();
    void showStatusLine(const juce::String& text);
    juce::String fitStatusLine(const juce::String& text) const;

    WindowHost host{ *this };
    StatusLine statusLine{ *this };
    // The status line has a label of its own rather than the window's
    // message: the window balances the lengths of its title's and message's
    // lines, and so broke its title in two whenever a status line showed.
    juce::Label statusLabel;
    juce::Label noticeLabel;
    float statusLineWidth = 0.0f;
    std::unique_ptr<MidiBackend> midiBackend;
    std::unique_ptr<UpdateEngine> engine;
    CompletionHandler onFirmwareUpdateDone;
};
} // namespace Varnel
