#include "app/DisplayAvailability.h"

#include <dlfcn.h>

namespace Varnel
{
namespace
{
constexpr const char* headlessAdvice = " (varnel-fwupdate updates an instrument without one)";

// Xlib is opened at run time, as JUCE itself does, so the program has no
// link-time dependency on it. It stays loaded: what Xlib keeps in its own
// globals after a connection would look leaked once it was unloaded, and
// JUCE opens it again anyway.
class Xlib
{
public:
    Xlib()
        : library(dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
    {
    }
    ~Xlib()
    {
        if (library != nullptr)
            dlclose(library);
    }
    Xlib(const Xlib&) = delete;
    Xlib& operator=(const Xlib&) = delete;

    bool isLoaded() const { return library != nullptr; }

    // True when the X server named by DISPLAY accepts a connection.
    bool canConnect() const
    {
        using OpenDisplay = void* (*)(const char*);
        using CloseDisplay = int (*)(void*);
        const auto open = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"));
        const auto close = reinterpret_cast<CloseDisplay>(dlsym(library, "XCloseDisplay"));
        if (open == nullptr || close == nullptr)
            return false;
        void* const display = open(nullptr);
        if (display == nullptr)
            return false;
        close(display);
        return true;
    }

private:
    void* const library;
};
} // namespace

juce::String displayUnavailableReason()
{
    const auto display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    if (display.isEmpty())
        return juce::String("No display: DISPLAY is not set, so the window cannot open") + headlessAdvice + ".";
    const Xlib xlib;
    if (!xlib.isLoaded())
        return juce::String("No display: the X11 library (libX11.so.6) is not installed") + headlessAdvice + ".";
    if (!xlib.canConnect())
        return "No display: cannot connect to the X display \"" + display + "\"" + headlessAdvice + ".";
    return {};
}
} // namespace Varnel
