// Bytes read back over the raw USB links, as the links accept them.
//
// Input: one byte choosing the answer (low two bits: 0 a bootloader answer,
// 1 the answer to a bootloader query, 2 the vendor interface's
// acknowledgement, 3 its identify answer), then the bytes one IN transfer
// delivered.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <model/ByteOrder.h>
#include <usb/UsbAnswers.h>
#include <usb/UsbProtocol.h>

namespace Varnel::Fuzz
{
namespace
{
// A bootloader answer must be taken exactly when the transfer is four bytes, and its value must be
// those bytes as a little-endian word; for example C0 00 00 00 must read as 0xC0.
void checkBootloaderAnswer(std::span<const std::uint8_t> received, Rules& rules)
{
    const auto answer = UsbAnswers::readBootloaderAnswer(received);
    rules.expect(answer.has_value() == (received.size() == 4), "a bootloader answer of the wrong length was taken");
    if (answer)
        rules.expect(*answer == readLittleEndian32(received), "a bootloader answer was not read little-endian");
}

void checkQueryAnswer(std::span<const std::uint8_t> received, Rules& rules)
{
    const auto answer = UsbAnswers::readBootloaderAnswer(received);
    // Transfers that are not a valid bootloader answer stop here, so only four-byte inputs reach
    // the complement check.
    if (!answer)
        return;
    const auto value = UsbAnswers::readCheckedValue(*answer);
    // The high half must equal the low half XOR 0xFFFF; the word 0xFFEF0010 qualifies, because
    // 0x0010 ^ 0xFFFF is 0xFFEF.
    const bool complemented = (*answer >> 16) == ((*answer & 0xFFFFu) ^ 0xFFFFu);
    rules.expect(value.has_value() == complemented, "a query answer was taken without its complement");
    // For an accepted answer, checkedAnswer must rebuild the full 32-bit word from the value
    // alone.
    if (value)
        rules.expect(UsbProtocol::checkedAnswer(*value) == *answer, "a query answer's value is not its low half");
}

void checkVendorAcknowledge(std::span<const std::uint8_t> received, Rules& rules)
{
    // Only a transfer of exactly four bytes holding the word 0x10 counts; a longer transfer with
    // the same first four bytes must be refused.
    const bool expected = received.size() == 4 && readLittleEndian32(received) == 0x10;
    rules.expect(UsbAnswers::isVendorAcknowledge(received) == expected, "the vendor acknowledgement was misread");
}

void checkVendorIdentify(std::span<const std::uint8_t> received, Rules& rules)
{
    const auto identity = UsbAnswers::readVendorIdentifyAnswer(received);
    // An identify answer is exactly eight bytes starting with the word 0x10; bytes 4 and 5 hold
    // the model code and bytes 6 and 7 the version, both little-endian.
    const bool expected = received.size() == 8 && readLittleEndian32(received) == 0x10;
    rules.expect(identity.has_value() == expected, "a vendor identify answer was accepted or refused wrongly");
    if (!identity)
        return;

    const auto code = readLittleEndian16(received.subspan(4));
    // Codes other than 1 and 16 must not refuse the answer; they must come back as
    // DeviceType::invalid.
    const auto model = (code == 1 || code == 16) ? static_cast<DeviceType>(code) : DeviceType::invalid;
    rules.expect(identity->model == model, "the vendor identify answer's model was misread");
    rules.expect(identity->versionNumber == readLittleEndian16(received.subspan(6)),
                 "the vendor identify answer's version was misread");
}
} // namespace

std::string checkUsbAnswers(std::span<const std::uint8_t> input)
{
    FuzzInput reader(input);
    // Masking with 0x03 sends every first byte to one of the four checks, so no input is wasted.
    const auto kind = reader.takeByte() & 0x03u;
    // All remaining bytes, possibly none, are treated as one IN transfer.
    const auto received = reader.remaining();

    Rules rules;
    switch (kind)
    {
    case 0: checkBootloaderAnswer(received, rules); break;
    case 1: checkQueryAnswer(received, rules); break;
    case 2: checkVendorAcknowledge(received, rules); break;
    default: checkVendorIdentify(received, rules); break;
    }
    return rules.verdict();
}
} // namespace Varnel::Fuzz
