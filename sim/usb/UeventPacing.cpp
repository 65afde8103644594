#include "sim/usb/UeventPacing.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace Varnel::Sim
{
namespace
{
// umockdev binds each listener of the process at <root>/event<its fd>.
constexpr std::string_view listenerPrefix = "event";

bool isSameFile(const char* path, const char* otherPath)
{
    struct stat file
    {
    };
    struct stat otherFile
    {
    };
    return stat(path, &file) == 0 && stat(otherPath, &otherFile) == 0 && file.st_dev == otherFile.st_dev
           && file.st_ino == otherFile.st_ino;
}

// The descriptor a listener socket file names, when it still is that socket
// in this process (a closed listener leaves its file behind, and its number
// may be taken by something else since).
int listenerDescriptor(const std::filesystem::path& socketFile)
{
    const auto name = socketFile.filename().string();
    if (name.size() <= listenerPrefix.size() || name.compare(0, listenerPrefix.size(), listenerPrefix) != 0)
        return -1;
    int fd = 0;
    for (const char digit : std::string_view(name).substr(listenerPrefix.size()))
    {
        if (digit < '0' || digit > '9' || fd > 100000)
            return -1;
        fd = fd * 10 + (digit - '0');
    }
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return -1;
    return isSameFile(socketFile.c_str(), address.sun_path) ? fd : -1;
}

// The names in a folder, read with the system calls themselves:
// ThreadSanitizer sees closedir() but not the descriptor that opendir() opens
// inside the C library, and takes a number that another thread used before
// for a race.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    alignas(8) std::array<char, 4096> buffer{};
    for (;;)
    {
        const auto length = syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (long offset = 0; offset < length;)
        {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
            names.emplace_back(entry->d_name);
            offset += entry->d_reclen;
        }
    }
    close(fd);
    return names;
}

bool someListenerHasUnreadMessages(const std::string& testbedRoot)
{
    for (const auto& name : namesIn(testbedRoot))
    {
        const int fd = listenerDescriptor(std::filesystem::path(testbedRoot) / name);
        int unreadBytes = 0;
        if (fd >= 0 && ioctl(fd, FIONREAD, &unreadBytes) == 0 && unreadBytes > 0)
            return true;
    }
    return false;
}
} // namespace

bool waitUntilUeventListenersHaveReadAll(const std::string& testbedRoot, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (someListenerHasUnreadMessages(testbedRoot))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace Varnel::Sim
