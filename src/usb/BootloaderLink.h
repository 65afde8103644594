#pragma once

#include "usb/LinkResult.h"
#include "usb/UsbLink.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <span>

namespace Varnel
{
// The link to the bootloader's interface 0. Each request is one write of a
// framed command to endpoint 0x01 and one read of a 4-byte answer from 0x81;
// nothing is retried here. The raw answer is handed back as read: whether it
// is an accepted one is the caller's decision.
//
// The bootloader answers in order through its IN endpoint. An answer that
// comes after its read timed out waits there, and the next read would take
// it for the next request's answer: after a time-out the next request first
// reads away what is still owed (see resynchronise). A halted endpoint is
// cleared, so the next request can go through.
class BootloaderLink : public UsbLink
{
public:
    BootloaderLink();

    // Makes sure the bootloader is open: a connected link is checked with
    // queryModel, otherwise (or when that fails) the device is opened anew.
    // ok, disconnected (no bootloader attached) or usbError.
    LinkResult ensureConnected();

    // The command word alone.
    LinkResult sendCommand(std::uint8_t command, std::uint32_t& answer);

    // The command word and a complemented 32-bit value.
    LinkResult sendCommandValue(std::uint8_t command, std::uint32_t value, std::uint32_t& answer);

    // sendIvCommand with the four IV words and their complements.
    LinkResult sendIv(std::span<const std::uint32_t, 4> iv, std::uint32_t& answer);

    // A page data chunk: the command word and 15 words from the start of
    // words (1 word for lastPageDataChunk). A span shorter than that, or a
    // command that is no chunk, is refused as usbError without a transfer.
    LinkResult sendChunk(std::uint8_t command, std::span<const std::uint32_t> words, std::uint32_t& answer);

    // The command word alone, answered by a checked 16-bit value; value is
    // written only when the result is ok.
    LinkResult query(std::uint8_t command, std::uint16_t& value);

    // " E=<libusb text>", " C=0x<command>", " R=0x<answer>" for the pieces
    // that apply, in this order; empty when none does.
    juce::String supportInfo() const;

    // Last answer word read; 0 after being cleared.
    std::uint32_t lastAnswer = 0;
    // lastAnswer holds an answer that was read in full.
    bool answerValid = false;
    // Command byte of the last request; 0 until the first request.
    std::uint32_t lastCommand = 0;

private:
    LinkResult exchange(std::uint8_t command, std::span<std::uint8_t> request);
    LinkResult resynchronise();
    // The result of a transfer, with a halted endpoint cleared and a
    // time-out remembered as an answer still owed.
    LinkResult settle(int usbResult, std::uint8_t endpoint);
    static LinkResult classify(int usbResult);

    // A request timed out: its answer may still come.
    bool answerOwed = false;
};
} // namespace Varnel
