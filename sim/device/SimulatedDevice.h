#pragma once

#include "sim/device/BootloaderLogic.h"
#include "sim/device/DeviceSettings.h"
#include "sim/device/Faults.h"
#include "sim/device/FlashMemory.h"
#include "sim/midi/MidiPeer.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Varnel::Sim
{
class SimulatedDevice;

// Told when the device leaves or joins the bus. Called on the thread that
// caused the change, outside the device's lock; an observer must not call
// back into the device from here and must return quickly.
class DeviceObserver
{
public:
    virtual ~DeviceObserver() = default;
    // The device left the bus and comes back in `mode` after `delay`, unless
    // it is unplugged meanwhile.
    virtual void deviceRestarting(SimulatedDevice& device, DeviceMode mode, std::chrono::milliseconds delay) = 0;
    virtual void deviceUnplugged(SimulatedDevice& device) = 0;
    // Plugged in again: it is on the bus at once, in `mode`.
    virtual void devicePluggedIn(SimulatedDevice& device, DeviceMode mode) = 0;
};

// One request as the device received it.
struct LoggedRequest
{
    int index = 0;
    // Index among the requests of its channel.
    int channelIndex = 0;
    Channel channel = Channel::bootloader;
    DeviceMode mode = DeviceMode::firmware;
    std::vector<std::uint8_t> bytes;
    // Bootloader command byte, vendor word or SysEx command, when recognised.
    std::optional<std::uint32_t> command;
    // The answer sent; none when the device stayed silent.
    std::optional<std::vector<std::uint8_t>> answer;
    std::optional<FaultKind> fault;
};

// What the USB transport must do for one OUT transfer.
struct UsbResponse
{
    // False: the OUT transfer never completes (the host's write times out).
    bool writeCompletes = true;
    // Bytes for the IN endpoint; none: the host's read times out.
    std::optional<std::vector<std::uint8_t>> answer;
    // Unplug the device once the host waits for the answer.
    bool unplugWhileAnswerAwaited = false;
    // The answer leaves this long after the request; answers after it wait
    // behind it.
    std::chrono::milliseconds answerDelay{ 0 };
    // The IN endpoint halts: reads fail until the host clears the halt.
    bool haltInEndpoint = false;
};

// A simulated Pendulo or Tocca II: its normal firmware (SysEx over MIDI and,
// optionally, the vendor interface) and its bootloader with a flash model.
// It knows no transport: the MIDI backend calls it through MidiPeer, the USB
// emulation through handleUsbRequest, and both learn of restarts through
// DeviceObserver or by asking isPresent(). Thread-safe.
class SimulatedDevice final : public MidiPeer
{
public:
    explicit SimulatedDevice(DeviceSettings settings = {});
    ~SimulatedDevice() override;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // MidiPeer.
    bool midiPortsPresent() const override;
    juce::String midiPortName() const override;
    std::vector<std::vector<std::uint8_t>> handleMidiMessage(std::span<const std::uint8_t> message) override;
    MidiAnswer answerMidiMessage(std::span<const std::uint8_t> message) override;

    // One OUT transfer to the vendor interface (Channel::vendor) or the
    // bootloader (Channel::bootloader).
    UsbResponse handleUsbRequest(Channel channel, std::span<const std::uint8_t> bytes);

    // The host has read the answer; a restart it announced happens now.
    void usbAnswerCollected();

    // Restarts at once, as a pressed reset button or a power cycle would:
    // into the firmware when a version is recorded, else into the bootloader.
    void powerCycle();
    void unplug();
    void plugIn();

    void addObserver(DeviceObserver& observer);
    void removeObserver(DeviceObserver& observer);

    void addFault(const Fault& fault);
    void clearFaults();

    // State, for tests.
    const DeviceSettings& settings() const { return fixedSettings; }
    DeviceMode mode() const;
    bool isAttached() const;
    // Attached and not in the middle of a restart.
    bool isPresent() const;
    // Waits until the device is present in `mode`.
    bool waitUntilPresent(DeviceMode expectedMode, std::chrono::milliseconds timeout) const;
    FlashMemory flash() const;
    std::optional<std::uint16_t> recordedVersion() const;
    std::vector<LoggedRequest> requestLog() const;
    int restartCount() const;
    void setReenumerationDelay(std::chrono::milliseconds delay);

private:
    enum class NoticeKind
    {
        restarting,
        unplugged,
        pluggedIn,
    };
    struct Notice
    {
        NoticeKind kind;
        DeviceMode mode;
        std::chrono::milliseconds delay;
    };

    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;

    bool presentLocked() const;
    DeviceMode bootMode() const;
    void restartLocked(DeviceMode nextMode, std::vector<Notice>& notices);
    void unplugLocked(std::vector<Notice>& notices);
    LoggedRequest& logRequest(Channel channel, std::span<const std::uint8_t> bytes,
                              std::optional<std::uint32_t> command);
    std::vector<std::vector<std::uint8_t>> midiReply(std::span<const std::uint8_t> message,
                                                     std::vector<Notice>& notices);
    std::optional<std::vector<std::uint8_t>> vendorAnswer(std::span<const std::uint8_t> bytes);
    UsbResponse applyFault(const Fault& fault, UsbResponse response, std::vector<Notice>& notices);
    void dispatch(const std::vector<Notice>& notices);

    const DeviceSettings fixedSettings;

    mutable std::mutex mutex;
    mutable std::condition_variable presenceChanged;
    DeviceMode currentMode;
    bool attached = true;
    Clock::time_point presentFrom;
    std::chrono::milliseconds reenumerationDelay;
    FlashMemory flashMemory;
    BootloaderLogic bootloader;
    FaultTable faults;
    std::vector<LoggedRequest> log;
    // How many requests each channel has logged, by Channel's value.
    std::array<int, 3> requestsPerChannel{};
    bool restartAfterAnswer = false;
    DeviceMode modeAfterAnswer = DeviceMode::bootloader;
    int restarts = 0;

    std::mutex observerMutex;
    std::vector<DeviceObserver*> observers;
};
} // namespace Varnel::Sim
