/*
 * Drives real X input through the xdotool program. focusWindowOf() turns a component's top-level
 * native window into an X window id, has xdotool focus that window, and then waits in the message
 * loop until JUCE reports focus inside it. pressKey() passes key names to xdotool.
 */
#include "Keyboard.h"

#include "support/MessageLoop.h"

namespace Varnel::Testing
{
namespace
{
constexpr int xdotoolTimeoutMilliseconds = 10000;

bool runXdotool(const juce::StringArray& arguments)
{
    juce::ChildProcess xdotool;
    juce::StringArray command{ "xdotool" };
    command.addArray(arguments);
    // False when xdotool cannot start, runs longer than the timeout, or exits with a non-zero
    // code.
    return xdotool.start(command) && xdotool.waitForProcessToFinish(xdotoolTimeoutMilliseconds)
           && xdotool.getExitCode() == 0;
}
} // namespace

bool focusWindowOf(juce::Component& component)
{
    auto* window = component.getTopLevelComponent();
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    if (peer == nullptr)
        return false;
    // The native handle written as a decimal integer, which is the form of window id that xdotool
    // takes.
    const auto windowId =
        juce::String(static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
    if (!runXdotool({ "windowfocus", "--sync", windowId }))
        return false;
    // --sync only waits for the X server's focus change; JUCE learns of it from its own event
    // queue, hence this wait.
    return Varnel::Test::runMessageLoopUntil(
        [window]
        {
            auto* focused = focusedComponent();
            return focused != nullptr && (focused == window || window->isParentOf(focused));
        });
}

bool pressKey(const juce::String& keys)
{
    return runXdotool({ "key", keys });
}

juce::Component* focusedComponent()
{
    return juce::Component::getCurrentlyFocusedComponent();
}
} // namespace Varnel::Testing
