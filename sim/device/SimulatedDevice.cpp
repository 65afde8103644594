/*
 * Simulates one instrument over MIDI and USB as it moves between firmware and bootloader modes.
 * Each request is handled under mutex: it is dropped while the device is unplugged or
 * re-enumerating, otherwise it is logged, matched against the fault table, carried out by the
 * firmware SysEx code, the vendor interface or BootloaderLogic, and then changed by the fault.
 * Restarts and unplugs queue notices that dispatch sends to observers only after mutex is
 * released. A restart asked for by a USB request waits in restartAfterAnswer until
 * usbAnswerCollected, so the answer can be read first.
 */
#include "sim/device/SimulatedDevice.h"

#include "midi/SysExProtocol.h"
#include "model/ByteOrder.h"
#include "sim/device/FirmwareSysEx.h"
#include "usb/UsbProtocol.h"

#include <algorithm>

namespace Varnel::Sim
{
namespace
{
std::vector<std::uint8_t> wordBytes(std::uint32_t word)
{
    std::vector<std::uint8_t> bytes(4);
    writeLittleEndian32(bytes, word);
    return bytes;
}

std::optional<std::uint32_t> sysExCommand(std::span<const std::uint8_t> message)
{
    const auto& id = SysExProtocol::manufacturerId;
    // Byte 4 is taken as the command byte; messages shorter than 6 bytes or without the
    // manufacturer identifier after F0 give none.
    if (message.size() < 6 || message[0] != 0xF0 || !std::equal(id.begin(), id.end(), message.begin() + 1))
        return std::nullopt;
    return message[4];
}

std::optional<std::uint32_t> usbCommand(Channel channel, std::span<const std::uint8_t> bytes)
{
    // On the vendor channel the whole 4-byte request is the command; on the bootloader channel
    // byte 1 is, with only the 0xA5 lead byte checked, so a fault by command can hit a request the
    // bootloader then refuses.
    if (channel == Channel::vendor)
        return bytes.size() == 4 ? std::optional(readLittleEndian32(bytes)) : std::nullopt;
    if (bytes.size() >= 4 && bytes[0] == 0xA5)
        return bytes[1];
    return std::nullopt;
}

bool skipsTheRequest(FaultKind kind)
{
    // These kinds keep the request from being carried out at all.
    return kind == FaultKind::noAnswer || kind == FaultKind::writeTimeout || kind == FaultKind::unplug
           || kind == FaultKind::powerLoss;
}
} // namespace

SimulatedDevice::SimulatedDevice(DeviceSettings settings)
    : fixedSettings(std::move(settings))
    , presentFrom(Clock::now())
    , reenumerationDelay(fixedSettings.reenumerationDelay)
{
    flashMemory.recordedVersion = fixedSettings.firmwareVersion;
    for (int page = 0; page < FlashMemory::bootloaderPages; ++page)
        flashMemory.pages[static_cast<std::size_t>(page)].fill(0xB0070000u | static_cast<std::uint32_t>(page));
    // With the default 44 installed pages, pages 4 to 47 get the old firmware pattern; the bound
    // keeps the range within the 128 pages.
    const int lastOldPage =
        std::min(FlashMemory::bootloaderPages + fixedSettings.installedFirmwarePages, FlashMemory::pageCount);
    for (int page = FlashMemory::bootloaderPages; page < lastOldPage; ++page)
        flashMemory.pages[static_cast<std::size_t>(page)] = oldFirmwarePage(page);
    // With no recorded version the device starts in its bootloader whatever startMode says.
    currentMode = flashMemory.recordedVersion ? fixedSettings.startMode : DeviceMode::bootloader;
}

SimulatedDevice::~SimulatedDevice() = default;

bool SimulatedDevice::midiPortsPresent() const
{
    const Lock lock(mutex);
    // The MIDI ports exist only while the normal firmware runs.
    return presentLocked() && currentMode == DeviceMode::firmware;
}

juce::String SimulatedDevice::midiPortName() const
{
    return deviceTypeName(fixedSettings.model) + fixedSettings.portNameSuffix;
}

std::vector<std::vector<std::uint8_t>> SimulatedDevice::handleMidiMessage(std::span<const std::uint8_t> message)
{
    return answerMidiMessage(message).messages;
}

MidiAnswer SimulatedDevice::answerMidiMessage(std::span<const std::uint8_t> message)
{
    std::vector<Notice> notices;
    MidiAnswer answer;
    auto& replies = answer.messages;
    {
        const Lock lock(mutex);
        // Returns before logging, so a message sent while the device is away, re-enumerating or in
        // its bootloader leaves no trace in the log.
        if (!presentLocked() || currentMode != DeviceMode::firmware)
            return {};
        const auto command = sysExCommand(message);
        const auto& logged = logRequest(Channel::midi, message, command);
        const int index = logged.index;
        const auto fault = faults.take({ index, logged.channelIndex, Channel::midi, command });
        // powerLoss and unplug reply nothing, and lateAnswer replies after its delay; every other
        // fault kind, noAnswer and wrongAnswer among them, also leaves the message unanswered over
        // MIDI.
        if (fault)
        {
            log[static_cast<std::size_t>(index)].fault = fault->kind;
            if (fault->kind == FaultKind::powerLoss)
                restartLocked(DeviceMode::bootloader, notices);
            else if (fault->kind == FaultKind::unplug)
                unplugLocked(notices);
            else if (fault->kind == FaultKind::lateAnswer)
            {
                replies = midiReply(message, notices);
                answer.delay = fault->delay;
            }
        }
        else
        {
            replies = midiReply(message, notices);
        }
        // Only the first reply is recorded in the log.
        if (!replies.empty())
            log[static_cast<std::size_t>(index)].answer = replies.front();
    }
    dispatch(notices);
    return answer;
}

std::vector<std::vector<std::uint8_t>> SimulatedDevice::midiReply(std::span<const std::uint8_t> message,
                                                                  std::vector<Notice>& notices)
{
    // The message is still logged and can still take a fault; it just gets no reply.
    if (fixedSettings.midiSilent)
        return {};
    const auto version = flashMemory.recordedVersion.value_or(0xFFFF);
    switch (classifySysEx(message, fixedSettings))
    {
    case SysExRequest::identify:
        if (fixedSettings.legacyIdentify == LegacyIdentify::onlyAnswered)
            return {};
        return { identifyReply(fixedSettings.model, version) };
    case SysExRequest::legacyIdentify:
        if (fixedSettings.legacyIdentify == LegacyIdentify::notAnswered)
            return {};
        return { legacyIdentifyReply(version, fixedSettings.legacyReplyDataLength) };
    // The restart queues its notice and the device is away for reenumerationDelay, so no reply is
    // sent.
    case SysExRequest::restartToBootloader: restartLocked(DeviceMode::bootloader, notices); return {};
    case SysExRequest::other: break;
    }
    return {};
}

UsbResponse SimulatedDevice::handleUsbRequest(Channel channel, std::span<const std::uint8_t> bytes)
{
    std::vector<Notice> notices;
    UsbResponse response;
    {
        const Lock lock(mutex);
        // An absent device takes the write but never answers, and the request is not logged.
        if (!presentLocked())
            return { .writeCompletes = true, .answer = std::nullopt, .unplugWhileAnswerAwaited = false };
        const auto command = usbCommand(channel, bytes);
        const auto& logged = logRequest(channel, bytes, command);
        const int index = logged.index;
        const auto fault = faults.take({ index, logged.channelIndex, channel, command });

        // Carried out unless there is a fault that skips the request or was made with
        // notCarriedOut.
        if (!fault || (!skipsTheRequest(fault->kind) && fault->carriedOut))
        {
            // A request on the wrong channel for the current mode, or on the vendor channel
            // without vendorInterface, gets no answer.
            if (channel == Channel::bootloader && currentMode == DeviceMode::bootloader)
            {
                // bootloaderReportedModel, when set, replaces the model code in the queryModel
                // answer.
                const auto reportedModel = fixedSettings.bootloaderReportedModel.value_or(
                    static_cast<std::uint16_t>(deviceTypeCode(fixedSettings.model)));
                const auto outcome = bootloader.handle(bytes, flashMemory, reportedModel,
                                                       fault && fault->kind == FaultKind::crcMismatch);
                response.answer = wordBytes(outcome.answer);
                if (outcome.restartRequested)
                {
                    // The restart waits for usbAnswerCollected; bootMode goes back to the
                    // bootloader when no version is recorded, for example after
                    // eraseFirmwareVersion.
                    restartAfterAnswer = true;
                    modeAfterAnswer = bootMode();
                }
            }
            else if (channel == Channel::vendor && currentMode == DeviceMode::firmware && fixedSettings.vendorInterface)
            {
                response.answer = vendorAnswer(bytes);
            }
        }
        if (fault)
        {
            response = applyFault(*fault, response, notices);
            log[static_cast<std::size_t>(index)].fault = fault->kind;
        }
        // The log holds the answer as it leaves, after the fault changed it.
        log[static_cast<std::size_t>(index)].answer = response.answer;
    }
    dispatch(notices);
    return response;
}

std::optional<std::vector<std::uint8_t>> SimulatedDevice::vendorAnswer(std::span<const std::uint8_t> bytes)
{
    // Requests that are not 4 bytes long are read as word 0.
    const auto word = bytes.size() == 4 ? readLittleEndian32(bytes) : 0u;
    switch (word)
    {
    case UsbProtocol::vendorPing: return wordBytes(UsbProtocol::vendorAnswerOk);
    case UsbProtocol::vendorIdentify:
    {
        // The OK word fills bytes 0 to 3, the model code bytes 4 and 5, and the recorded version
        // (0xFFFF if none) bytes 6 and 7.
        std::vector<std::uint8_t> answer(UsbProtocol::vendorIdentifyAnswerBytes);
        writeLittleEndian32(answer, UsbProtocol::vendorAnswerOk);
        writeLittleEndian16(std::span(answer).subspan(4),
                            static_cast<std::uint16_t>(deviceTypeCode(fixedSettings.model)));
        writeLittleEndian16(std::span(answer).subspan(6), flashMemory.recordedVersion.value_or(0xFFFF));
        return answer;
    }
    case UsbProtocol::vendorEnterBootloader:
        // As with restartToFirmware, the restart waits until the answer is collected.
        restartAfterAnswer = true;
        modeAfterAnswer = DeviceMode::bootloader;
        return wordBytes(UsbProtocol::vendorAnswerOk);
    // Unknown words are answered with a zero word.
    default: return wordBytes(0);
    }
}

UsbResponse SimulatedDevice::applyFault(const Fault& fault, UsbResponse response, std::vector<Notice>& notices)
{
    switch (fault.kind)
    {
    case FaultKind::noAnswer: response.answer.reset(); break;
    case FaultKind::writeTimeout:
        response.writeCompletes = false;
        response.answer.reset();
        break;
    case FaultKind::unplug:
        // The transport unplugs the device when the host waits for the answer;
        // from now on it counts as gone.
        response.answer.reset();
        response.unplugWhileAnswerAwaited = true;
        // attached is cleared here without an unplugged notice, and a pending restart is dropped.
        attached = false;
        restartAfterAnswer = false;
        presenceChanged.notify_all();
        break;
    case FaultKind::powerLoss:
        response.answer.reset();
        restartLocked(DeviceMode::bootloader, notices);
        break;
    case FaultKind::wrongAnswer: response.answer = wordBytes(fault.answerWord); break;
    case FaultKind::badComplement:
        // Keeps only the low 16 bits, so 0xFFFA0005 becomes 0x00000005, and a longer answer
        // shrinks to 4 bytes.
        if (response.answer && response.answer->size() >= 4)
            response.answer = wordBytes(readLittleEndian32(*response.answer) & 0xFFFFu);
        break;
    case FaultKind::shortAnswer:
        if (response.answer)
            response.answer->resize(std::min<std::size_t>(response.answer->size(), 2));
        break;
    case FaultKind::lateAnswer: response.answerDelay = fault.delay; break;
    case FaultKind::stall:
        response.answer.reset();
        response.haltInEndpoint = true;
        break;
    // Nothing to do here, since handle already got forceCrcMismatch.
    case FaultKind::crcMismatch: break;
    }
    return response;
}

void SimulatedDevice::usbAnswerCollected()
{
    std::vector<Notice> notices;
    {
        const Lock lock(mutex);
        // Without a pending restart, collecting an answer changes nothing.
        if (!restartAfterAnswer)
            return;
        restartLocked(modeAfterAnswer, notices);
    }
    dispatch(notices);
}

void SimulatedDevice::powerCycle()
{
    std::vector<Notice> notices;
    {
        const Lock lock(mutex);
        // Restarts even while unplugged; restartLocked then only skips the notice.
        restartLocked(bootMode(), notices);
    }
    dispatch(notices);
}

void SimulatedDevice::unplug()
{
    std::vector<Notice> notices;
    {
        const Lock lock(mutex);
        unplugLocked(notices);
    }
    dispatch(notices);
}

void SimulatedDevice::plugIn()
{
    std::vector<Notice> notices;
    {
        const Lock lock(mutex);
        if (attached)
            return;
        attached = true;
        // Plugging in boots without reenumerationDelay, so the device is present at once, and any
        // chunk progress of the bootloader is lost.
        currentMode = bootMode();
        presentFrom = Clock::now();
        bootloader.reset();
        notices.push_back({ NoticeKind::pluggedIn, currentMode, {} });
        presenceChanged.notify_all();
    }
    dispatch(notices);
}

void SimulatedDevice::unplugLocked(std::vector<Notice>& notices)
{
    if (!attached)
        return;
    attached = false;
    // A restart that was waiting for an answer to be collected is cancelled.
    restartAfterAnswer = false;
    notices.push_back({ NoticeKind::unplugged, currentMode, {} });
    presenceChanged.notify_all();
}

void SimulatedDevice::restartLocked(DeviceMode nextMode, std::vector<Notice>& notices)
{
    currentMode = nextMode;
    // Until presentFrom passes, presentLocked is false and every request goes unanswered; a
    // restart with a 20 ms delay makes the device absent for 20 ms.
    presentFrom = Clock::now() + reenumerationDelay;
    bootloader.reset();
    restartAfterAnswer = false;
    ++restarts;
    presenceChanged.notify_all();
    // Only an attached device tells observers; the mode and timing change either way.
    if (attached)
        notices.push_back({ NoticeKind::restarting, nextMode, reenumerationDelay });
}

DeviceMode SimulatedDevice::bootMode() const
{
    return flashMemory.recordedVersion ? DeviceMode::firmware : DeviceMode::bootloader;
}

bool SimulatedDevice::presentLocked() const
{
    return attached && Clock::now() >= presentFrom;
}

LoggedRequest& SimulatedDevice::logRequest(Channel channel, std::span<const std::uint8_t> bytes,
                                           std::optional<std::uint32_t> command)
{
    LoggedRequest entry;
    entry.index = static_cast<int>(log.size());
    // Each channel counts its own requests from 0, alongside the index across all channels.
    entry.channelIndex = requestsPerChannel.at(static_cast<std::size_t>(channel))++;
    entry.channel = channel;
    entry.mode = currentMode;
    entry.bytes.assign(bytes.begin(), bytes.end());
    entry.command = command;
    log.push_back(std::move(entry));
    // The reference points into log and holds only until the next request is logged.
    return log.back();
}

void SimulatedDevice::dispatch(const std::vector<Notice>& notices)
{
    if (notices.empty())
        return;
    // Held while calling, so an observer that removes itself waits for a
    // notice in flight on another thread.
    const std::lock_guard lock(observerMutex);
    for (const auto& notice : notices)
    {
        for (auto* observer : observers)
        {
            switch (notice.kind)
            {
            case NoticeKind::restarting: observer->deviceRestarting(*this, notice.mode, notice.delay); break;
            case NoticeKind::unplugged: observer->deviceUnplugged(*this); break;
            case NoticeKind::pluggedIn: observer->devicePluggedIn(*this, notice.mode); break;
            }
        }
    }
}

void SimulatedDevice::addObserver(DeviceObserver& observer)
{
    const std::lock_guard lock(observerMutex);
    observers.push_back(&observer);
}

void SimulatedDevice::removeObserver(DeviceObserver& observer)
{
    const std::lock_guard lock(observerMutex);
    observers.erase(std::remove(observers.begin(), observers.end(), &observer), observers.end());
}

void SimulatedDevice::addFault(const Fault& fault)
{
    const Lock lock(mutex);
    faults.add(fault);
}

void SimulatedDevice::clearFaults()
{
    const Lock lock(mutex);
    faults.clear();
}

DeviceMode SimulatedDevice::mode() const
{
    const Lock lock(mutex);
    return currentMode;
}

bool SimulatedDevice::isAttached() const
{
    const Lock lock(mutex);
    return attached;
}

bool SimulatedDevice::isPresent() const
{
    const Lock lock(mutex);
    return presentLocked();
}

bool SimulatedDevice::waitUntilPresent(DeviceMode expectedMode, std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    Lock lock(mutex);
    while (!(presentLocked() && currentMode == expectedMode))
    {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // While a restart delay runs, the wait ends at presentFrom, since nothing notifies when
        // the delay simply runs out; with a 100 ms timeout and a 20 ms delay, the check repeats at
        // about 20 ms.
        const auto wakeUp = attached && presentFrom > now ? std::min(deadline, presentFrom) : deadline;
        presenceChanged.wait_until(lock, wakeUp);
    }
    return true;
}

FlashMemory SimulatedDevice::flash() const
{
    // Returned by value, so the caller gets a snapshot that later requests do not change.
    const Lock lock(mutex);
    return flashMemory;
}

std::optional<std::uint16_t> SimulatedDevice::recordedVersion() const
{
    const Lock lock(mutex);
    return flashMemory.recordedVersion;
}

std::vector<LoggedRequest> SimulatedDevice::requestLog() const
{
    const Lock lock(mutex);
    return log;
}

int SimulatedDevice::restartCount() const
{
    const Lock lock(mutex);
    return restarts;
}

void SimulatedDevice::setReenumerationDelay(std::chrono::milliseconds delay)
{
    const Lock lock(mutex);
    // Only restarts after this call use the new delay.
    reenumerationDelay = delay;
}
} // namespace Varnel::Sim
