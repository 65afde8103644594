#include "ScreenPixels.h"

#include <atomic>
#include <unistd.h>

namespace Varnel::Testing
{
namespace
{
constexpr int screenshotTimeoutMilliseconds = 20000;
} // namespace

juce::Colour screenPixelAt(juce::Point<int> point)
{
    static std::atomic<int> shots{ 0 };
    const auto shot =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile("varnel-screen-" + juce::String(getpid()) + "-" + juce::String(++shots) + ".png");
    juce::ChildProcess import;
    if (!import.start(juce::StringArray{ "import", "-window", "root", shot.getFullPathName() }))
        return {};
    import.waitForProcessToFinish(screenshotTimeoutMilliseconds);
    const auto image = juce::ImageFileFormat::loadFrom(shot);
    shot.deleteFile();
    return image.isValid() ? image.getPixelAt(point.x, point.y) : juce::Colour();
}
} // namespace Varnel::Testing
