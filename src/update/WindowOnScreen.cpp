// The one place that talks to X itself: JUCE keeps whether a window is mapped
// to itself, and a window manager maps a new window only some time after the
// program asked, so drawing before that is lost.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "update/WindowOnScreen.h"

bool isWindowOnScreen(juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    // Without a JUCE X connection or a display there is nothing to ask, so the window counts as
    // not on the screen, and no connection is created just to ask.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    XWindowAttributes attributes{};
    // The lock is held while the display is used, so no other thread makes X calls on it in the
    // meantime.
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    // A failed query returns 0, which also gives false; IsViewable is required because
    // IsUnviewable means the window is mapped under an ancestor that is not.
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) != 0
           && attributes.map_state == IsViewable;
#else
    // Elsewhere a window that is not minimised is taken to be on the screen.
    return !peer.isMinimised();
#endif
}

std::optional<juce::Rectangle<int>> windowBoundsOnScreen(juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return std::nullopt;
    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* x11 = juce::X11Symbols::getInstance();
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    ::Window root = 0;
    ::Window child = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // xGetGeometry places the window relative to its parent, which is the frame under a
    // reparenting window manager. So x and y are replaced by the window's origin translated into
    // root coordinates, while the width and height from the geometry are kept. If either call
    // fails, nothing is returned.
    if (x11->xGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0
        || x11->xTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
        return std::nullopt;
    // X works in physical pixels. For example, at scale 2 a window at 200,100 of size 800x600
    // becomes 100,50 of size 400x300.
    const auto scale = peer.getPlatformScaleFactor();
    return juce::Rectangle<double>(x, y, width, height)
        .transformedBy(juce::AffineTransform::scale(1.0 / scale))
        .toNearestInt();
#else
    return peer.getBounds();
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
