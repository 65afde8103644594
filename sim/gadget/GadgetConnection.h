#pragma once

// One appearance of a device on the bus through GadgetFS: the device file
// opened with the appearance's descriptors (the host enumerates it), control
// requests answered, and on SET_CONFIGURATION each pipe's endpoints enabled
// and served by a thread of its own. Destroying the connection closes the
// device file: the device leaves the bus as if unplugged.
#include "sim/gadget/BusConnection.h"
#include "sim/gadget/GadgetDescriptors.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Varnel::Sim
{
// A pipe's transfers end when the device leaves the bus, or with EINTR when
// the connection interrupts them to close.
class GadgetConnection final : public BusConnection
{
public:
    // `servers` holds one server per pipe of the shape, in order. Null with
    // the reason in `problem` when the device file cannot take the shape.
    static std::unique_ptr<GadgetConnection> open(const std::string& gadgetFolder, GadgetShape shape,
                                                  std::vector<PipeServer> servers, std::string& problem);
    ~GadgetConnection() override;
    GadgetConnection(const GadgetConnection&) = delete;
    GadgetConnection& operator=(const GadgetConnection&) = delete;

private:
    GadgetConnection(std::string folder, int deviceFile, GadgetShape shape, std::vector<PipeServer> servers);

    void runControl();
    void answerSetup(const void* request);
    void startPipes();
    void acknowledge();
    void stall(bool hostToDevice);
    void interruptPipes();

    const std::string gadgetFolder;
    const int deviceFd;
    const GadgetShape gadgetShape;
    const std::vector<PipeServer> pipeServers;
    int stopPipe[2] = { -1, -1 };
    std::vector<int> endpointFds;
    std::vector<std::thread> pipeThreads;
    std::atomic<int> pipesRunning{ 0 };
    std::atomic<std::size_t> packetBytes{ 64 };
    std::thread controlThread;
};

// The GadgetFS device file in `gadgetFolder` (the one file not named
// after an endpoint); empty when there is none.
std::string gadgetDeviceFile(const std::string& gadgetFolder);
} // namespace Varnel::Sim
