// The per-user lock that keeps a user to one running copy of the
// application, and the application's refusal of a second start.
#include "AppHarness.h"

#include "app/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Varnel;
using namespace Varnel::Testing;
using State = SingleInstanceLock::State;

namespace
{
const juce::String lockName = "Varnel Firmware Update";

// A folder of the test's own, standing for one user's runtime folder.
struct UserFolder
{
    UserFolder() { folder.createDirectory(); }
    ~UserFolder() { folder.deleteRecursively(); }
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("instance-lock", {});
};

// Points the user's runtime folder elsewhere for one test.
class RuntimeFolderOverride
{
public:
    explicit RuntimeFolderOverride(const juce::File& folder)
    {
        if (const char* value = std::getenv(variable))
            previous = value;
        setenv(variable, folder.getFullPathName().toRawUTF8(), 1);
    }
    ~RuntimeFolderOverride()
    {
        if (previous)
            setenv(variable, previous->c_str(), 1);
        else
            unsetenv(variable);
    }
    RuntimeFolderOverride(const RuntimeFolderOverride&) = delete;
    RuntimeFolderOverride& operator=(const RuntimeFolderOverride&) = delete;

private:
    static constexpr const char* variable = "XDG_RUNTIME_DIR";
    std::optional<std::string> previous;
};
} // namespace

// A program the test starts, ended with the test. posix_spawn returns once
// the program runs, so whatever the start had inherited and was not meant
// to keep is already gone.
class StartedProgram
{
public:
    explicit StartedProgram(const char* program)
    {
        std::array<char*, 3> arguments{ const_cast<char*>(program), const_cast<char*>("30"), nullptr };
        started = posix_spawnp(&pid, program, nullptr, nullptr, arguments.data(), environ) == 0;
    }
    ~StartedProgram()
    {
        if (!started)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    bool isRunning() const { return started; }

private:
    pid_t pid = 0;
    bool started = false;
};

TEST(SingleInstanceLock, OneHolderPerUserAndName)
{
    UserFolder user;
    UserFolder otherUser;
    auto first = std::make_unique<SingleInstanceLock>(lockName, user.folder);
    ASSERT_EQ(first->state(), State::held);

    // Even in the same process: the lock belongs to the open file.
    EXPECT_EQ(SingleInstanceLock(lockName, user.folder).state(), State::heldElsewhere);
    EXPECT_EQ(SingleInstanceLock(lockName, otherUser.folder).state(), State::held);
    EXPECT_EQ(SingleInstanceLock("Another Program", user.folder).state(), State::held);

    first.reset();
    EXPECT_EQ(SingleInstanceLock(lockName, user.folder).state(), State::held);
}

TEST(SingleInstanceLock, AFolderThatCannotHoldItGivesNoLockAndStopsNoOne)
{
    UserFolder user;
    const auto notAFolder = user.folder.getChildFile("file");
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    EXPECT_EQ(SingleInstanceLock(lockName, notAFolder).state(), State::unavailable);
    EXPECT_EQ(SingleInstanceLock(lockName, notAFolder.getChildFile("below")).state(), State::unavailable);
}

TEST(SingleInstanceLock, ProgramsStartedByTheHolderDoNotKeepIt)
{
    // The application opens pages in the browser: a browser still running
    // after the application has ended must not keep the user from starting
    // it again.
    UserFolder user;
    auto holder = std::make_unique<SingleInstanceLock>(lockName, user.folder);
    ASSERT_EQ(holder->state(), State::held);
    const StartedProgram browser("sleep");
    ASSERT_TRUE(browser.isRunning());
    holder.reset();
    EXPECT_EQ(SingleInstanceLock(lockName, user.folder).state(), State::held);
}

TEST(SingleInstanceLock, TheUsersRuntimeFolderHoldsIt)
{
    UserFolder user;
    const RuntimeFolderOverride runtimeFolder(user.folder);
    EXPECT_EQ(SingleInstanceLock::userLockFolder(), user.folder);
    const SingleInstanceLock lock(lockName);
    EXPECT_EQ(lock.state(), State::held);
    EXPECT_EQ(SingleInstanceLock(lockName, user.folder).state(), State::heldElsewhere);
}

TEST(SingleInstanceLock, ASecondStartOfTheSameUserOpensNoWindow)
{
    UserFolder user;
    const RuntimeFolderOverride runtimeFolder(user.folder);
    const SingleInstanceLock runningCopy(lockName);
    ASSERT_EQ(runningCopy.state(), State::held);

    AppHarness harness;
    FirmwareUpdateApplication secondCopy(harness.environment());
    EXPECT_FALSE(secondCopy.initialiseApp());
    EXPECT_EQ(secondCopy.getMainWindow(), nullptr);
    secondCopy.shutdown();
}
