#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Varnel::Cli
{
// The terminal side of the tool: lines on standard output and error, a
// question without a line break, and a progress bar that stays on the last
// line while a run lasts. Lines may come from the job's thread; the bar is
// drawn by the main thread. Without a terminal on standard output the bar
// is never drawn.
class Console
{
public:
    explicit Console(bool progressBarAllowed);

    void printLine(const juce::String& text);
    void printErrorLine(const juce::String& text);
    void printPrompt(const juce::String& text);

    // The bar is shown between these two calls.
    void beginProgress();
    void endProgress();
    // 0.0 to 1.0, from any thread.
    void setProgress(double progress);
    // Redraws the bar when its value has changed; main thread only.
    void drawProgress();

private:
    void clearBarLocked();
    void writeLocked(std::FILE* stream, const juce::String& text);

    const bool barAllowed;
    std::atomic<double> progressValue{ 0.0 };
    std::mutex mutex;
    bool barActive = false;
    int drawnPermille = -1;
};
} // namespace Varnel::Cli
