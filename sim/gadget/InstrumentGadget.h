#pragma once

// A simulated instrument on a real USB bus, through GadgetFS or USB/IP.
// Every appearance of the device (normal firmware, bootloader) is a bus
// connection with that appearance's descriptors; a restart of the device
// closes the connection and opens the next one, so the host sees a real
// re-enumeration, and an unplug closes it for good (or until plugged in
// again). The device's logic and faults are SimulatedDevice's own.
#include "sim/device/SimulatedDevice.h"
#include "sim/device/UpdateFaultPoints.h"
#include "sim/gadget/BusConnection.h"
#include "sim/gadget/UsbipConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

namespace Varnel::Sim
{
struct GadgetOptions
{
    std::string gadgetFolder = "/dev/gadget";
    // Not empty: the device goes on the bus through this USB/IP controller
    // (its sysfs folder) instead of GadgetFS, at `usbipSpeed`; any number of
    // instruments can be there at once.
    std::string usbipController;
    UsbipConnection::Speed usbipSpeed = UsbipConnection::Speed::full;
    std::string serialNumber = "VN0001";
    // Where the device's state goes on every change and at the end: "state"
    // (mode, recorded version, restarts, bootloader requests) and "flash.bin"
    // (all pages, words little-endian; "flash-before.bin" as it was at the
    // start). Empty: nowhere.
    std::filesystem::path stateFolder;
    // Not empty: the device waits off the bus until this file exists, and is
    // plugged in then (at once, where starting the program takes a while).
    std::filesystem::path plugInWhen;
    // After an unplug, plug the device in again after this long; none: it
    // stays unplugged.
    std::optional<std::chrono::milliseconds> replugAfter;
    // With a sample: the file "fault-points" in the state folder lists the
    // bootloader requests of that sample, as a fault-free update by the host
    // made them, one per line: the request's number (from 1), its command
    // byte and its phase.
    std::optional<PointSample> faultPointSample;
};

class InstrumentGadget final : private DeviceObserver
{
public:
    InstrumentGadget(DeviceSettings settings, GadgetOptions options);
    ~InstrumentGadget() override;
    InstrumentGadget(const InstrumentGadget&) = delete;
    InstrumentGadget& operator=(const InstrumentGadget&) = delete;

    SimulatedDevice& device() { return instrument; }

    // Serves the device until `stop` turns true. False with the reason in
    // `problem` when the bus refuses it.
    bool run(const std::atomic<bool>& stop, std::string& problem);

private:
    enum class Event
    {
        restarting,
        unplugged,
        pluggedIn,
    };

    void deviceRestarting(SimulatedDevice& device, DeviceMode mode, std::chrono::milliseconds delay) override;
    void deviceUnplugged(SimulatedDevice& device) override;
    void devicePluggedIn(SimulatedDevice& device, DeviceMode mode) override;
    void post(Event event);
    std::optional<Event> nextEvent(std::chrono::milliseconds timeout);

    bool connect(std::string& problem);
    void disconnect();
    std::vector<PipeServer> pipeServers(DeviceMode mode);
    void serveMidi(PipeEnd& pipe);
    void serveRequests(Channel channel, PipeEnd& pipe);
    void countBootloaderRequest();
    void writeState() const;
    void writeFaultPoints(PointSample sample, const std::vector<LoggedRequest>& requests) const;

    SimulatedDevice instrument;
    const GadgetOptions gadgetOptions;
    std::unique_ptr<BusConnection> connection;

    // The bootloader's requests as they arrived: how many, the first and the
    // last, for the round trip per request.
    mutable std::mutex timingMutex;
    int bootloaderRequests = 0;
    std::chrono::steady_clock::time_point firstBootloaderRequest;
    std::chrono::steady_clock::time_point lastBootloaderRequest;

    // How the host's SysEx arrived: bulk transfers and the messages in them.
    std::atomic<int> midiTransfers{ 0 };
    std::atomic<int> midiMessages{ 0 };

    std::mutex eventMutex;
    std::condition_variable eventPosted;
    std::deque<Event> events;
};
} // namespace Varnel::Sim
