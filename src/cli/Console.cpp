/*
 * Writes lines and the progress bar under one mutex, so text from the job's thread and bar redraws
 * from the main thread never interleave. Each printed line first erases a drawn bar. drawProgress
 * redraws the bar only when the rounded per-mille value changes, while setProgress just stores an
 * atomic without locking.
 */
#include "cli/Console.h"

#include <cstdio>

namespace Varnel::Cli
{
namespace
{
constexpr int barWidth = 40;

juce::String barText(int permille)
{
    // Example: permille 537 gives 537 * 40 / 1000 = 21 '#' and 19 '-', and 537 / 10 = 53 shown as
    // " 53%".
    const int filled = permille * barWidth / 1000;
    return "\r[" + juce::String::repeatedString("#", filled) + juce::String::repeatedString("-", barWidth - filled)
           + "] " + juce::String(permille / 10).paddedLeft(' ', 3) + "%";
}
} // namespace

Console::Console(bool progressBarAllowed)
    : barAllowed(progressBarAllowed)
{
}

void Console::writeLocked(std::FILE* stream, const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stream);
    // Flushed at once, because the bar ends without a line break and would otherwise stay
    // buffered.
    std::fflush(stream);
}

void Console::clearBarLocked()
{
    if (drawnPermille < 0)
        return;
    // Back to the start of the line and erase it; the bar comes back on the
    // next draw.
    writeLocked(stdout, "\r\033[K");
    drawnPermille = -1;
}

void Console::printLine(const juce::String& text)
{
    const std::scoped_lock lock(mutex);
    clearBarLocked();
    writeLocked(stdout, text + "\n");
}

void Console::printErrorLine(const juce::String& text)
{
    const std::scoped_lock lock(mutex);
    clearBarLocked();
    writeLocked(stderr, text + "\n");
}

void Console::printPrompt(const juce::String& text)
{
    const std::scoped_lock lock(mutex);
    clearBarLocked();
    writeLocked(stdout, text);
}

void Console::beginProgress()
{
    const std::scoped_lock lock(mutex);
    barActive = barAllowed;
    progressValue = 0.0;
}

void Console::endProgress()
{
    const std::scoped_lock lock(mutex);
    clearBarLocked();
    barActive = false;
}

void Console::setProgress(double progress)
{
    // Clamping keeps barText's counts within 0 to barWidth.
    progressValue = juce::jlimit(0.0, 1.0, progress);
}

void Console::drawProgress()
{
    const std::scoped_lock lock(mutex);
    if (!barActive)
        return;
    const int permille = juce::roundToInt(progressValue.load() * 1000.0);
    // After a clear, drawnPermille is -1, which no clamped value rounds to, so the bar is always
    // redrawn.
    if (permille == drawnPermille)
        return;
    writeLocked(stdout, barText(permille));
    drawnPermille = permille;
}
} // namespace Varnel::Cli
