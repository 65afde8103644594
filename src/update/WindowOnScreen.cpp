// The one place that talks to X itself: JUCE keeps whether a window is mapped
// to itself, and a window manager maps a new window only some time after the
// program asked, so drawing before that is lost.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "update/WindowOnScreen.h"

bool isWindowOnScreen(juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    XWindowAttributes attributes{};
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) != 0
           && attributes.map_state == IsViewable;
#else
    return !peer.isMinimised();
#endif
}

bool canPaintBeforeShownBeLost()
{
#if JUCE_LINUX || JUCE_BSD
    return true;
#else
    return false;
#endif
}
