#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// The outcome of one bootloader request.
enum class LinkResult
{
    ok = 0,           // request written and answer read (the answer may still be one the caller refuses)
    disconnected = 1, // not connected, no handle, or the device went away during a transfer
    timedOut = 2,     // a transfer timed out
    usbError = 3,     // libusb unusable, any other libusb error, or a short transfer
    badAnswer = 4,    // a checked answer failed its complement check
};

// The sentence shown to the user for a result. supportInfoText is the support
// info of the bootloader link (BootloaderLink::supportInfo), quoted for the
// results that carry it.
juce::String linkErrorMessage(LinkResult result, const juce::String& supportInfoText);
} // namespace Varnel
