#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Varnel
{
// Keeps a user to one running copy of the application. The lock belongs to
// the user who runs the program, not to the machine: other users of the same
// computer, and programs run with a runtime folder of their own (the tests),
// each have theirs. It is released when the object goes or the process ends,
// however it ends.
class SingleInstanceLock
{
public:
    enum class State
    {
        // This process holds the lock.
        held,
        // Another process of the same user holds it.
        heldElsewhere,
        // No lock could be made (for example a folder that cannot be
        // written); the caller decides whether to go on without one.
        unavailable,
    };

    // Takes the lock called `name` for the current user, without waiting.
    explicit SingleInstanceLock(const juce::String& name);
    // Takes it in the given folder instead of the user's own (POSIX only;
    // elsewhere the folder is ignored).
    SingleInstanceLock(const juce::String& name, const juce::File& folder);
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State state() const { return lockState; }

    // Where the lock of this user lives on POSIX systems: the session's
    // runtime folder ($XDG_RUNTIME_DIR) when there is one, otherwise the
    // user's application-data folder.
    static juce::File userLockFolder();

private:
    struct Native;
    std::unique_ptr<Native> native;
    State lockState = State::unavailable;
};
} // namespace Varnel
