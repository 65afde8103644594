#include "app/SingleInstanceLock.h"

#include <windows.h>

namespace Varnel
{
struct SingleInstanceLock::Native
{
    explicit Native(HANDLE mutexHandle)
        : handle(mutexHandle)
    {
    }
    ~Native() { CloseHandle(handle); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    const HANDLE handle;
};

juce::File SingleInstanceLock::userLockFolder()
{
    return {};
}

SingleInstanceLock::SingleInstanceLock(const juce::String& name)
    : SingleInstanceLock(name, {})
{
}

SingleInstanceLock::SingleInstanceLock(const juce::String& name, const juce::File&)
{
    // The session's own namespace: each user signed in to the computer has
    // a lock of their own. The system closes the handle when the process
    // ends, however it ends.
    const auto objectName = "Local\\" + name.replaceCharacter('\\', '/') + " instance";
    const HANDLE handle = CreateMutexW(nullptr, FALSE, objectName.toWideCharPointer());
    if (handle == nullptr)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle(handle);
        lockState = State::heldElsewhere;
        return;
    }
    native = std::make_unique<Native>(handle);
    lockState = State::held;
}

SingleInstanceLock::~SingleInstanceLock() = default;
} // namespace Varnel
