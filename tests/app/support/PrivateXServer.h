#pragma once

#include <string>
#include <sys/types.h>

namespace Varnel::Testing
{
// An Xvfb of this process's own on the first free display number, so GUI
// tests never draw on a developer's desktop and never meet another run's
// windows. DISPLAY points at it while it runs; the server ends with this
// object, or with the process if that dies first.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer();

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // False with a reason when Xvfb could not be started.
    bool start(std::string& error);

    const std::string& display() const { return displayName; }

private:
    pid_t serverProcess = -1;
    std::string displayName;
};
} // namespace Varnel::Testing
