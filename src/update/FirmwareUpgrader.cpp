#include "update/FirmwareUpgrader.h"

#include "update/WindowPlacement.h"

#include "midi/JuceMidiBackend.h"

#include <cmath>

namespace Varnel
{
namespace
{
constexpr int stopTimeoutMilliseconds = 10000;
constexpr int destructorStopMilliseconds = 1000;
constexpr int statusLineIntervalMilliseconds = 100;
// Room the window keeps beside its status line; with less the window grows.
constexpr int statusLineMargin = 80;

// The text with a piece cut out so that it is at most maxWidth wide. Two
// thirds of what is kept come from the start, which says what happens; the
// rest from the end, where a file name has its version and hash.
juce::String shortenToWidth(const juce::String& text, const juce::Font& font, float maxWidth)
{
    if (font.getStringWidthFloat(text) <= maxWidth)
        return text;
    const auto ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
    for (int kept = text.length() - 1; kept > 0; --kept)
    {
        const int tail = kept / 3;
        const auto shortened = text.substring(0, kept - tail) + ellipsis + text.substring(text.length() - tail);
        if (font.getStringWidthFloat(shortened) <= maxWidth)
            return shortened;
    }
    return ellipsis;
}

// The height a label needs to show the whole text wrapped at this width. A
// label draws no more lines than its height holds at the font's height and
// cuts the rest off with an ellipsis; JUCE wraps into as many lines as the
// text's width, with 80 pixels allowed for uneven lines, needs.
int wrappedTextHeight(const juce::String& text, const juce::Font& font, float width)
{
    const int lines = static_cast<int>((font.getStringWidthFloat(text) + 80.0f) / width) + 1;
    return lines * static_cast<int>(std::ceil(font.getHeight())) + 8;
}
} // namespace

FirmwareUpgrader::FirmwareUpgrader(CompletionHandler onDone, ServerEndpoints endpoints,
                                   std::unique_ptr<MidiBackend> backend, juce::Component* centreAround)
    : juce::ThreadWithProgressWindow("Firmware update in progress", true, false, stopTimeoutMilliseconds, {},
                                     centreAround)
    , midiBackend(backend != nullptr ? std::move(backend) : std::make_unique<JuceMidiBackend>())
    , engine(std::make_unique<UpdateEngine>(host, *midiBackend, std::move(endpoints)))
    , onFirmwareUpdateDone(std::move(onDone))
{
    styleWindow();
}

FirmwareUpgrader::~FirmwareUpgrader()
{
    stopThread(destructorStopMilliseconds);
    // The window outlives this object's members: it must not keep the labels.
    removeFromWindow(noticeLabel);
    removeFromWindow(statusLabel);
}

void FirmwareUpgrader::removeFromWindow(juce::Component& part)
{
    if (auto* window = getAlertWindow())
        for (int i = window->getNumCustomComponents(); --i >= 0;)
            if (window->getCustomComponent(i) == &part)
                window->removeCustomComponent(i);
}

juce::ProgressBar* FirmwareUpgrader::progressBarOf(juce::AlertWindow& window) const
{
    for (auto* child : window.getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*>(child))
            return bar;
    return nullptr;
}

void FirmwareUpgrader::styleWindow()
{
    auto* window = getAlertWindow();
    if (window == nullptr)
        return;

    // The user cannot cancel a run: stopping half-way is what bricks devices.
    window->setEscapeKeyCancels(false);
    statusLineWidth = static_cast<float>(window->getWidth() - statusLineMargin);
    window->setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xFF555555));
    window->setColour(juce::AlertWindow::textColourId, juce::Colour(0xFFFFFFFF));
    auto* bar = progressBarOf(*window);
    if (bar == nullptr)
        return;
    bar->setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF90A0B0));
    bar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFFFFFFF));
    addStatusLabel(*window);
}

void FirmwareUpgrader::addStatusLabel(juce::AlertWindow& window)
{
    const auto font = window.getLookAndFeel().getAlertWindowMessageFont();
    const int labelHeight = juce::roundToInt(font.getHeight()) + 8;
    statusLabel.setComponentID("statusLine");
    statusLabel.setFont(font);
    statusLabel.setBorderSize({});
    statusLabel.setJustificationType(juce::Justification::centred);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
    statusLabel.setSize(juce::roundToInt(statusLineWidth), labelHeight);
    // The window makes room for the label below the bar; the line that says
    // what happens reads first, so the two change places.
    window.addCustomComponent(&statusLabel);
    moveStatusLabelAboveBar(window);
}

void FirmwareUpgrader::moveStatusLabelAboveBar(juce::AlertWindow& window)
{
    auto* bar = progressBarOf(window);
    if (bar == nullptr)
        return;
    const int top = bar->getY();
    const int labelHeight = statusLabel.getHeight();
    statusLabel.setBounds((window.getWidth() - statusLabel.getWidth()) / 2, top, statusLabel.getWidth(), labelHeight);
    bar->setTopLeftPosition(bar->getX(), top + labelHeight + 6);
}

void FirmwareUpgrader::showNotice(const juce::String& text)
{
    auto* window = getAlertWindow();
    if (window == nullptr || !window->isShowing())
        return;
    noticeLabel.setText(text, juce::dontSendNotification);
    if (isNoticeShown())
        return;
    const auto font = window->getLookAndFeel().getAlertWindowMessageFont();
    noticeLabel.setComponentID("notice");
    noticeLabel.setFont(font);
    noticeLabel.setBorderSize({});
    noticeLabel.setJustificationType(juce::Justification::centred);
    noticeLabel.setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
    noticeLabel.setMinimumHorizontalScale(1.0f);
    noticeLabel.setSize(juce::roundToInt(statusLineWidth), wrappedTextHeight(text, font, statusLineWidth));
    window->addCustomComponent(&noticeLabel);
    moveStatusLabelAboveBar(*window);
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
    // Nothing of the last run shows in the first frame of this one.
    clearWindow();
    statusLine.start();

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
    if (auto* window = getAlertWindow())
        holdPlacementUntilSettled(*window);
}

void FirmwareUpgrader::run()
{
    engine->run();
}

void FirmwareUpgrader::threadComplete(bool)
{
    statusLine.stop();
    // The window's progress bar follows the value on a timer of its own:
    // cleared now, it shows 0 % long before the next run opens the window.
    clearWindow();

    // The thread has been joined: the outcome is safe to read here.
    if (onFirmwareUpdateDone)
        onFirmwareUpdateDone(engine->succeeded, engine->outcomeMessage());
}

void FirmwareUpgrader::clearWindow()
{
    setProgress(0.0);
    showStatusLine({});
    if (auto* window = getAlertWindow(); window != nullptr && isNoticeShown())
    {
        removeFromWindow(noticeLabel);
        moveStatusLabelAboveBar(*window);
    }
}

void FirmwareUpgrader::showStatusLine(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
}

juce::String FirmwareUpgrader::fitStatusLine(const juce::String& text) const
{
    const auto* window = getAlertWindow();
    if (window == nullptr)
        return text;
    return shortenToWidth(text, window->getLookAndFeel().getAlertWindowMessageFont(), statusLineWidth);
}

void FirmwareUpgrader::StatusLine::set(const juce::String& text)
{
    const juce::ScopedLock held(lock);
    latest = text;
    changed = true;
}

void FirmwareUpgrader::StatusLine::start()
{
    {
        const juce::ScopedLock held(lock);
        latest.clear();
        changed = false;
    }
    startTimer(statusLineIntervalMilliseconds);
}

void FirmwareUpgrader::StatusLine::stop()
{
    stopTimer();
}

void FirmwareUpgrader::StatusLine::timerCallback()
{
    juce::String text;
    {
        const juce::ScopedLock held(lock);
        if (!changed)
            return;
        text = latest;
        changed = false;
    }
    upgrader.showStatusLine(upgrader.fitStatusLine(text));
}
} // namespace Varnel
