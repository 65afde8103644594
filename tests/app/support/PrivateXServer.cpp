#include "PrivateXServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace Varnel::Testing
{
namespace
{
constexpr int startTimeoutMilliseconds = 15000;

// Reads the display number Xvfb writes once it accepts connections.
bool readDisplayNumber(int fd, std::string& number)
{
    std::array<char, 32> buffer{};
    pollfd waiting{ fd, POLLIN, 0 };
    while (number.find('\n') == std::string::npos)
    {
        if (poll(&waiting, 1, startTimeoutMilliseconds) <= 0)
            return false;
        const auto count = read(fd, buffer.data(), buffer.size());
        if (count <= 0)
            return false;
        number.append(buffer.data(), static_cast<std::size_t>(count));
    }
    number.resize(number.find('\n'));
    return !number.empty();
}

[[noreturn]] void runXvfb(int displayFd)
{
    // The server must not outlive a test that crashes, and must not load the
    // USB emulation library the test process runs with.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    unsetenv("LD_PRELOAD");
    // Xvfb reports every display number it finds taken on its way.
    if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0)
        dup2(quiet, STDERR_FILENO);
    const auto fdText = std::to_string(displayFd);
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
}

// A desktop's window manager makes the atoms of its protocols; JUCE only
// looks them up when it starts, and without them it cannot take a close
// request. Xvfb runs with -noreset, so they outlast this connection.
void makeWindowManagerAtoms(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return;
    for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS" })
        XInternAtom(connection, name, False);
    XCloseDisplay(connection);
}
} // namespace

bool PrivateXServer::start(std::string& error)
{
    std::array<int, 2> pipeFds{};
    if (pipe(pipeFds.data()) != 0)
    {
        error = "no pipe for Xvfb's display number";
        return false;
    }

    serverProcess = fork();
    if (serverProcess == 0)
    {
        close(pipeFds[0]);
        runXvfb(pipeFds[1]);
    }
    close(pipeFds[1]);
    if (serverProcess < 0)
    {
        close(pipeFds[0]);
        error = "could not start Xvfb";
        return false;
    }

    std::string number;
    const bool started = readDisplayNumber(pipeFds[0], number);
    close(pipeFds[0]);
    if (!started)
    {
        error = "Xvfb did not start (is it installed?)";
        return false;
    }

    displayName = ":" + number;
    setenv("DISPLAY", displayName.c_str(), 1);
    makeWindowManagerAtoms(displayName);
    return true;
}

PrivateXServer::~PrivateXServer()
{
    if (serverProcess <= 0)
        return;
    kill(serverProcess, SIGTERM);
    int status = 0;
    waitpid(serverProcess, &status, 0);
}
} // namespace Varnel::Testing
