#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Varnel::Sim
{
// The way a request reaches the device.
enum class Channel
{
    midi,
    vendor,
    bootloader,
};

// What goes wrong with one request. To add a kind: name it here, then give it
// its effect in SimulatedDevice::applyFault (and, when the transport must act,
// in the UsbResponse it returns).
enum class FaultKind
{
    noAnswer,      // the request is ignored: no answer, the host's read times out
    writeTimeout,  // the request never gets through: the host's write times out
    unplug,        // the device is unplugged while the host waits for the answer
    wrongAnswer,   // the request is carried out, but answered with Fault::answerWord
    badComplement, // the answer's high half is cleared, so a checked answer fails its check
    crcMismatch,   // checkCrc answers 0xD7 whatever the page holds
    shortAnswer,   // the answer is cut to 2 bytes
    powerLoss,     // the device restarts at once into its bootloader, keeping its flash
    lateAnswer,    // the request is carried out and answered, but only after Fault::delay (past
                   // the host's wait, or just inside it); later answers keep their order
    stall,         // the request is carried out, its answer lost, and the IN endpoint halts until
                   // the host clears the halt (USB only)
};

// A fault hits the requests that match every condition given; one without
// conditions hits the next request. crcMismatch only ever hits checkCrc.
//   device.addFault(Fault(FaultKind::noAnswer).onCommand(UsbProtocol::programPage).repeated(3));
struct Fault
{
    explicit Fault(FaultKind faultKind)
        : kind(faultKind)
    {
    }
    Fault& atRequestIndex(int index)
    {
        atRequest = index;
        return *this;
    }
    // The request that is the index-th (from 0) of its channel.
    Fault& atChannelRequestIndex(int index)
    {
        atChannelRequest = index;
        return *this;
    }
    Fault& onChannel(Channel requestChannel)
    {
        channel = requestChannel;
        return *this;
    }
    Fault& onCommand(std::uint32_t requestCommand)
    {
        command = requestCommand;
        return *this;
    }
    // 0 for every matching request.
    Fault& repeated(int count)
    {
        times = count;
        return *this;
    }
    Fault& answering(std::uint32_t word)
    {
        answerWord = word;
        return *this;
    }
    // For lateAnswer: how long after the request the answer comes.
    Fault& after(std::chrono::milliseconds answerDelay)
    {
        delay = answerDelay;
        return *this;
    }
    // For wrongAnswer: the request is answered but not carried out, as by a
    // device that refuses it.
    Fault& notCarriedOut()
    {
        carriedOut = false;
        return *this;
    }

    FaultKind kind;
    // Index of the request in the device's request log.
    std::optional<int> atRequest;
    // Index of the request among those of its channel.
    std::optional<int> atChannelRequest;
    std::optional<Channel> channel;
    // Bootloader command byte, vendor word or SysEx command byte.
    std::optional<std::uint32_t> command;
    // How many matching requests it hits; 0 for every one.
    int times = 1;
    std::uint32_t answerWord = 0;
    bool carriedOut = true;
    std::chrono::milliseconds delay{ 0 };
};

// The request a fault is matched against.
struct RequestKey
{
    int index = 0;
    int channelIndex = 0;
    Channel channel = Channel::bootloader;
    std::optional<std::uint32_t> command;
};

// Faults still to fire, in the order they were added.
class FaultTable
{
public:
    void add(const Fault& fault) { pending.push_back({ fault, fault.times }); }
    void clear() { pending.clear(); }

    // The first pending fault that matches, used up once.
    std::optional<Fault> take(const RequestKey& request);

private:
    struct Entry
    {
        Fault fault;
        int remaining = 1;
    };
    static bool matches(const Fault& fault, const RequestKey& request);

    std::vector<Entry> pending;
};
} // namespace Varnel::Sim
