#include "usb/LinkResult.h"

namespace Varnel
{
juce::String linkErrorMessage(LinkResult result, const juce::String& supportInfoText)
{
    switch (result)
    {
    case LinkResult::disconnected:
        return "The device disconnected during communication, please check your USB connection";
    case LinkResult::timedOut:
        return "Timed out while communicating with device, please check your USB connection (support info: "
               + supportInfoText + ")";
    case LinkResult::usbError:
    case LinkResult::badAnswer: return "An internal error happened (support info: " + supportInfoText + ")";
    case LinkResult::ok: break;
    }
    // A request that went through with an answer the caller does not accept,
    // or a code that names no result.
    return "Unexpected response from the device (support info: " + supportInfoText + ")";
}
} // namespace Varnel
