/*
 * Reads what the screen shows by having the import program save the root window as a PNG, which is
 * then loaded. screenPixelAt() deletes its shot after reading one pixel; keepScreenshot() saves a
 * shot into the screenshot folder.
 */
#include "ScreenPixels.h"

#include <atomic>
#include <unistd.h>

namespace Varnel::Testing
{
namespace
{
constexpr int screenshotTimeoutMilliseconds = 20000;

bool takeScreenshot(const juce::File& shot)
{
    juce::ChildProcess import;
    return import.start(juce::StringArray{ "import", "-window", "root", shot.getFullPathName() })
           && import.waitForProcessToFinish(screenshotTimeoutMilliseconds) && import.getExitCode() == 0
           && shot.existsAsFile();
}
} // namespace

juce::Colour screenPixelAt(juce::Point<int> point)
{
    // The counter and the process id give every shot its own file name, even when several threads
    // take shots at once.
    static std::atomic<int> shots{ 0 };
    const auto shot =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("varnel-screen-" + juce::String(getpid()) + "-" + juce::String(++shots) + ".png");
    // A failed shot gives a default Colour, which is transparent black.
    if (!takeScreenshot(shot))
        return {};
    const auto image = juce::ImageFileFormat::loadFrom(shot);
    shot.deleteFile();
    return image.isValid() ? image.getPixelAt(point.x, point.y) : juce::Colour();
}

bool keepScreenshot(const juce::String& name)
{
    const juce::File folder(VARNEL_SCREENSHOT_FOLDER);
    // Creating a folder that already exists still counts as success.
    return folder.createDirectory() && takeScreenshot(folder.getChildFile(name + ".png"));
}
} // namespace Varnel::Testing
