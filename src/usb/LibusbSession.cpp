#include "usb/LibusbSession.h"

#include <libusb.h>

namespace Varnel::LibusbSession
{
int acquireDefaultContext()
{
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
    return libusb_init_context(nullptr, nullptr, 0);
#else
    // Releases before 1.0.27 have no libusb_init_context; libusb_init on the
    // default context does the same without options.
    return libusb_init(nullptr);
#endif
}

void releaseDefaultContext()
{
    libusb_exit(nullptr);
}
} // namespace Varnel::LibusbSession
