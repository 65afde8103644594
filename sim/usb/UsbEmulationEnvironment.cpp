#include "sim/usb/UsbEmulationEnvironment.h"

#include <link.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Varnel::Sim
{
namespace
{
constexpr const char* preloadLibrary = "libumockdev-preload.so.0";
constexpr const char* reexecMarker = "VARNEL_USB_EMULATION_REEXEC";

bool isPreloaded()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload.so") != nullptr;
}

// The path of the dynamic AddressSanitizer runtime this process runs with,
// or empty. ASan insists on being the first library loaded, so a preload
// list must name it before umockdev's library.
std::string loadedAsanRuntime()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found)
        {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libasan.so") != nullptr)
            {
                *static_cast<std::string*>(found) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &path);
    return path;
}
} // namespace

void ensureUsbEmulationPreloaded(int, char** argv)
{
    // Timer slack is inherited by every thread made afterwards; libusb's
    // event waits then end within a fraction of a millisecond.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    if (isPreloaded())
        return;
    if (std::getenv(reexecMarker) != nullptr)
    {
        std::fprintf(stderr, "USB emulation: %s did not load, is umockdev installed?\n", preloadLibrary);
        std::exit(1);
    }

    std::string preload = preloadLibrary;
    if (const auto asan = loadedAsanRuntime(); !asan.empty())
        preload = asan + ":" + preload;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0')
        preload += std::string(":") + existing;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(reexecMarker, "1", 1);

    execv("/proc/self/exe", argv);
    std::perror("USB emulation: re-executing with umockdev's preload library failed");
    std::exit(1);
}
} // namespace Varnel::Sim
