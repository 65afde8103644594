/*
 * Puts a SimulatedDevice on a real bus and keeps the bus connection in step with the device's
 * appearances. The device's observer callbacks only queue events under eventMutex; run's loop on
 * the calling thread takes them from the queue and closes and reopens connections. The pipe
 * servers run on the connection's threads. They feed transfers to the device, write its answers
 * and update counters that writeState reads under timingMutex or through atomics. writeState
 * rewrites the state files at the start, after each restart or unplug, and at the end.
 */
#include "sim/gadget/InstrumentGadget.h"

#include "model/FirmwareVersion.h"
#include "sim/gadget/GadgetConnection.h"
#include "sim/gadget/UsbMidiPackets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace Varnel::Sim
{
namespace
{
// How long a restart waits for the device to be present in its new mode; run connects afterwards
// whether or not the wait succeeded.
constexpr std::chrono::milliseconds presenceTimeout{ 10000 };
// Bounds how long the stop flag can go unchecked while no event arrives.
constexpr std::chrono::milliseconds stopPollInterval{ 100 };
constexpr std::chrono::milliseconds plugInPollInterval{ 10 };

const char* modeName(DeviceMode mode)
{
    return mode == DeviceMode::bootloader ? "bootloader" : "firmware";
}

// Gives "none" when no version is recorded or the number does not convert.
std::string versionText(const std::optional<std::uint16_t>& number)
{
    FirmwareVersion version;
    if (!number || !version.setFromNumber(*number))
        return "none";
    return version.text.toStdString();
}

// The IV as the file holds it: each word's bytes low first, in hex.
std::string ivText(const std::array<std::uint32_t, 4>& iv)
{
    // A word of 0x11223344 gives "44332211", so the four words give 32 hex digits.
    std::string text;
    for (const auto word : iv)
        for (int shift = 0; shift < 32; shift += 8)
        {
            std::array<char, 3> digits{};
            std::snprintf(digits.data(), digits.size(), "%02x", static_cast<unsigned>((word >> shift) & 0xFF));
            text += digits.data();
        }
    return text;
}

// The pages programmed with bit 31 of their page word set, as
// varnel-fwtool inspect lists an image's flagged pages.
std::string flaggedPagesText(const FlashMemory& flash)
{
    // Flags on pages 2 and 5 give "2 5".
    std::string text;
    for (std::size_t page = 0; page < flash.bit31Flags.size(); ++page)
        if (flash.bit31Flags[page])
            text += (text.empty() ? "" : " ") + std::to_string(page);
    return text.empty() ? "(none)" : text;
}
} // namespace

InstrumentGadget::InstrumentGadget(DeviceSettings settings, GadgetOptions options)
    : instrument(std::move(settings))
    , gadgetOptions(std::move(options))
{
    // The observer is removed in the destructor, after disconnect.
    instrument.addObserver(*this);
}

InstrumentGadget::~InstrumentGadget()
{
    disconnect();
    instrument.removeObserver(*this);
}

bool InstrumentGadget::run(const std::atomic<bool>& stop, std::string& problem)
{
    // Written before the copy, so flash-before.bin holds the flash as it was when run started. A
    // failed copy is ignored.
    writeState();
    if (!gadgetOptions.stateFolder.empty())
    {
        std::error_code ignored;
        std::filesystem::copy_file(gadgetOptions.stateFolder / "flash.bin",
                                   gadgetOptions.stateFolder / "flash-before.bin",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    // A stop signal during this wait returns true without the device ever reaching the bus.
    while (!gadgetOptions.plugInWhen.empty() && !std::filesystem::exists(gadgetOptions.plugInWhen))
    {
        if (stop)
            return true;
        std::this_thread::sleep_for(plugInPollInterval);
    }
    if (!connect(problem))
        return false;
    while (!stop)
    {
        const auto event = nextEvent(stopPollInterval);
        if (!event)
            continue;
        switch (*event)
        {
        // A restart closes the old appearance and opens one with the new mode's descriptors, so
        // the host sees a fresh enumeration.
        case Event::restarting:
            disconnect();
            writeState();
            instrument.waitUntilPresent(instrument.mode(), presenceTimeout);
            if (!connect(problem))
                return false;
            break;
        case Event::unplugged:
            disconnect();
            writeState();
            // The sleep runs on this thread, so a stop signal is noticed only after the delay. The
            // reconnect happens when a pluggedIn event follows.
            if (gadgetOptions.replugAfter)
            {
                std::this_thread::sleep_for(*gadgetOptions.replugAfter);
                instrument.plugIn();
            }
            break;
        case Event::pluggedIn:
            // Connects only when the device is off the bus, so a pluggedIn event for a device that
            // is already connected opens no second connection.
            if (connection == nullptr && !connect(problem))
                return false;
            break;
        }
    }
    disconnect();
    writeState();
    return true;
}

bool InstrumentGadget::connect(std::string& problem)
{
    const auto mode = instrument.mode();
    auto shape = gadgetShapeOf(instrument.settings(), mode, gadgetOptions.serialNumber);
    // Both connection kinds take the same shape and servers; usbipController alone chooses between
    // them.
    if (gadgetOptions.usbipController.empty())
        connection = GadgetConnection::open(gadgetOptions.gadgetFolder, std::move(shape), pipeServers(mode), problem);
    else
        connection = UsbipConnection::open(gadgetOptions.usbipController, gadgetOptions.usbipSpeed, std::move(shape),
                                           pipeServers(mode), problem);
    if (connection != nullptr)
        std::cerr << "varnel-gadget: on the bus as " << modeName(mode) << std::endl;
    return connection != nullptr;
}

void InstrumentGadget::disconnect()
{
    // Does nothing when the device is already off the bus, so repeated unplug events are harmless.
    if (connection == nullptr)
        return;
    connection.reset();
    std::cerr << "varnel-gadget: off the bus" << std::endl;
}

std::vector<PipeServer> InstrumentGadget::pipeServers(DeviceMode mode)
{
    // The servers follow the order of shape.pipes: endpoint one first, then the vendor pipe.
    if (mode == DeviceMode::bootloader)
        return { [this](PipeEnd& pipe) { serveRequests(Channel::bootloader, pipe); } };
    return { [this](PipeEnd& pipe) { serveMidi(pipe); },
             [this](PipeEnd& pipe) { serveRequests(Channel::vendor, pipe); } };
}

void InstrumentGadget::serveMidi(PipeEnd& pipe)
{
    UsbMidiSysExReader reader;
    // Ends when readPacket gives nothing, that is, when the device leaves the bus or the
    // connection interrupts the read. The reader keeps partial SysEx across transfers, so one
    // transfer can yield zero or several messages.
    while (const auto transfer = pipe.readPacket())
    {
        // These counters are atomic because writeState reads them from the run thread.
        ++midiTransfers;
        for (const auto& message : reader.feed(*transfer))
        {
            ++midiMessages;
            // A late answer holds up what the host sends next, as a busy
            // instrument's single loop does: the answers keep their order.
            const auto answer = instrument.answerMidiMessage(message);
            std::this_thread::sleep_for(answer.delay);
            // Each reply goes as one transfer of all its packets.
            for (const auto& reply : answer.messages)
                if (!pipe.writeTransfer(sysExToUsbMidiPackets(reply)))
                    return;
        }
    }
}

void InstrumentGadget::serveRequests(Channel channel, PipeEnd& pipe)
{
    while (const auto transfer = pipe.readPacket())
    {
        if (channel == Channel::bootloader)
            countBootloaderRequest();
        const auto response = instrument.handleUsbRequest(channel, *transfer);
        // The server posts the event and stops without answering; run's loop then takes the device
        // off the bus.
        if (response.unplugWhileAnswerAwaited)
        {
            post(Event::unplugged);
            return;
        }
        // A request whose write is to time out was already taken off the
        // bus here; it stays unanswered, so the host's read times out.
        if (!response.writeCompletes || !response.answer)
            continue;
        // One request at a time, as the bootloader's loop: a late answer
        // holds up the next request, and the answers keep their order.
        std::this_thread::sleep_for(response.answerDelay);
        // A failed write ends this server, because the pipe is gone.
        if (!pipe.writeTransfer(*response.answer))
            return;
        // Called only after the host has taken the answer off the bus.
        instrument.usbAnswerCollected();
    }
}

void InstrumentGadget::deviceRestarting(SimulatedDevice&, DeviceMode, std::chrono::milliseconds)
{
    // Each callback only queues an event, so connections open and close only on the thread that
    // called run.
    post(Event::restarting);
}

void InstrumentGadget::deviceUnplugged(SimulatedDevice&)
{
    post(Event::unplugged);
}

void InstrumentGadget::devicePluggedIn(SimulatedDevice&, DeviceMode)
{
    post(Event::pluggedIn);
}

void InstrumentGadget::post(Event event)
{
    {
        const std::lock_guard lock(eventMutex);
        events.push_back(event);
    }
    // The notify comes after the lock is released, so the waiting thread does not wake only to
    // block on the mutex.
    eventPosted.notify_one();
}

std::optional<InstrumentGadget::Event> InstrumentGadget::nextEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(eventMutex);
    // Events come out in the order they were posted; nullopt means the timeout passed with the
    // queue empty.
    if (!eventPosted.wait_for(lock, timeout, [this] { return !events.empty(); }))
        return std::nullopt;
    const auto event = events.front();
    events.pop_front();
    return event;
}

void InstrumentGadget::countBootloaderRequest()
{
    const std::lock_guard lock(timingMutex);
    lastBootloaderRequest = std::chrono::steady_clock::now();
    // The first request also sets the start time. Requests at 0, 10 and 25 ms give a count of 3
    // and a span of 25 ms.
    if (bootloaderRequests++ == 0)
        firstBootloaderRequest = lastBootloaderRequest;
}

void InstrumentGadget::writeState() const
{
    if (gadgetOptions.stateFolder.empty())
        return;
    const auto flash = instrument.flash();
    const auto requests = instrument.requestLog();
    const auto faultsHit = std::count_if(requests.begin(), requests.end(),
                                         [](const LoggedRequest& request) { return request.fault.has_value(); });
    std::ofstream state(gadgetOptions.stateFolder / "state", std::ios::trunc);
    state << "mode " << modeName(instrument.mode()) << "\nattached " << (instrument.isAttached() ? 1 : 0)
          << "\nversion " << versionText(flash.recordedVersion) << "\nrestarts " << instrument.restartCount()
          << "\nrequests " << requests.size() << "\nfaults-hit " << faultsHit << "\niv " << ivText(flash.iv)
          << "\nflagged-pages " << flaggedPagesText(flash) << '\n';
    {
        const std::lock_guard lock(timingMutex);
        const auto span =
            std::chrono::duration_cast<std::chrono::milliseconds>(lastBootloaderRequest - firstBootloaderRequest);
        state << "midi-transfers " << midiTransfers << "\nmidi-messages " << midiMessages << '\n';
        state << "bootloader-requests " << bootloaderRequests << "\nbootloader-span-ms " << span.count() << '\n';
    }

    // Rewritten from the full request log each time, so the file always lists every request so
    // far.
    if (gadgetOptions.faultPointSample)
        writeFaultPoints(*gadgetOptions.faultPointSample, requests);

    // Each word is written low byte first, so 0x11223344 becomes the bytes 44 33 22 11.
    std::ofstream pages(gadgetOptions.stateFolder / "flash.bin", std::ios::binary | std::ios::trunc);
    for (const auto& page : flash.pages)
        for (const auto word : page)
        {
            const std::array<char, 4> bytes{ static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
                                             static_cast<char>((word >> 16) & 0xFF),
                                             static_cast<char>((word >> 24) & 0xFF) };
            pages.write(bytes.data(), bytes.size());
        }
}

void InstrumentGadget::writeFaultPoints(PointSample sample, const std::vector<LoggedRequest>& requests) const
{
    std::ofstream points(gadgetOptions.stateFolder / "fault-points", std::ios::trunc);
    for (const auto& point : samplePoints(bootloaderRequestsOf(requests), sample))
    {
        std::array<char, 5> command{};
        // Five characters hold "0x", two hex digits and the terminating zero.
        std::snprintf(command.data(), command.size(), "0x%02x", static_cast<unsigned>(point.command & 0xFF));
        // Requests are numbered from 1 in the file, although bootloaderIndex counts from 0.
        points << point.bootloaderIndex + 1 << ' ' << command.data() << ' ' << phaseName(point.phase) << '\n';
    }
}
} // namespace Varnel::Sim
