#include "app/SingleInstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Varnel
{
struct SingleInstanceLock::Native
{
    explicit Native(int descriptor)
        : fd(descriptor)
    {
    }
    ~Native() { ::close(fd); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    const int fd;
};

namespace
{
// A file name of letters, digits and dashes, whatever the lock is called.
juce::String lockFileName(const juce::String& name)
{
    juce::String fileName;
    for (const auto character : name.toLowerCase())
        fileName << (juce::CharacterFunctions::isLetterOrDigit(character) ? juce::String::charToString(character)
                                                                          : juce::String("-"));
    return fileName + ".lock";
}
} // namespace

juce::File SingleInstanceLock::userLockFolder()
{
    const auto runtimeFolder = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    if (juce::File::isAbsolutePath(runtimeFolder) && juce::File(runtimeFolder).isDirectory())
        return juce::File(runtimeFolder);
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Varnel Firmware Update");
}

SingleInstanceLock::SingleInstanceLock(const juce::String& name)
    : SingleInstanceLock(name, userLockFolder())
{
}

SingleInstanceLock::SingleInstanceLock(const juce::String& name, const juce::File& folder)
{
    if (!folder.isDirectory() && !folder.createDirectory())
        return;
    // Not inherited by a browser or file manager the application starts,
    // which would otherwise hold the lock after the application has ended;
    // a link planted in place of the file is not followed.
    const auto path = folder.getChildFile(lockFileName(name)).getFullPathName();
    const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    auto opened = std::make_unique<Native>(fd);
    // A lock of the open file, not of the process: a second lock taken in
    // the same process is refused as well, and the system drops it when the
    // process ends, so a crash leaves nothing stale behind.
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        lockState = errno == EWOULDBLOCK ? State::heldElsewhere : State::unavailable;
        return;
    }
    native = std::move(opened);
    lockState = State::held;
}

SingleInstanceLock::~SingleInstanceLock() = default;
} // namespace Varnel
