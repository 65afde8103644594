/*
 * Sends WM_DELETE_WINDOW to a component's X window, as a window manager's close button does. It
 * uses an Xlib connection of its own and flushes the message with XSync before that connection
 * closes.
 */
#include "WindowClose.h"

#include <X11/Xlib.h>

#include <memory>

namespace Varnel::Testing
{
bool requestWindowClose(juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    // A connection of its own, as a window manager has.
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (display == nullptr)
        return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // With format 32 the data is longs: the first names the protocol, the second gives the time.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // XSendEvent returns non-zero when it could send the request; that says nothing about whether
    // the window acted on it.
    const bool sent = XSendEvent(display.get(), event.xclient.window, False, NoEventMask, &event) != 0;
    // Makes the server take the event before the connection is closed.
    XSync(display.get(), False);
    return sent;
}
} // namespace Varnel::Testing
