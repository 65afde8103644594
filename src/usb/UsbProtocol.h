#pragma once

#include <array>
#include <chrono>
#include <cstdint>

// The raw USB protocol of the instrument: the ids its vendor interfaces carry,
// the plain words of the vendor interface of the normal firmware, and the
// framed requests and answers of the bootloader. Every word on the wire is 32
// bits, little-endian.
namespace Varnel::UsbProtocol
{
inline constexpr std::uint16_t vendorId = 0x28E9;

// Tried in this order; the same ids serve the normal firmware and the
// bootloader, and nothing depends on which one a device uses.
inline constexpr std::array<std::uint16_t, 3> productIds{ 0xA1E4, 0x57B0, 0x57A0 };

inline constexpr std::uint8_t interfaceClassVendor = 0xFF;

// Interface numbers and bulk endpoints of the two links.
inline constexpr int vendorInterfaceNumber = 4;
inline constexpr std::uint8_t vendorOutEndpoint = 0x03;
inline constexpr std::uint8_t vendorInEndpoint = 0x83;
inline constexpr int bootloaderInterfaceNumber = 0;
inline constexpr std::uint8_t bootloaderOutEndpoint = 0x01;
inline constexpr std::uint8_t bootloaderInEndpoint = 0x81;

// The configuration the bootloader interface lives in.
inline constexpr int bootloaderConfiguration = 1;

inline constexpr std::chrono::milliseconds transferTimeout{ 1000 };

// libusb reports a transfer that moved fewer bytes than asked as a success;
// the links store it as this code (LIBUSB_ERROR_OTHER) and treat it as an
// error.
inline constexpr int shortTransferResult = -99;

// Vendor interface of the normal firmware: single raw words, no framing.
inline constexpr std::uint32_t vendorPing = 0x10;
inline constexpr std::uint32_t vendorIdentify = 0x20;
inline constexpr std::uint32_t vendorEnterBootloader = 0x31;
inline constexpr std::uint32_t vendorAnswerOk = 0x10;
inline constexpr int vendorIdentifyAnswerBytes = 8;

// Bootloader command bytes.
inline constexpr std::uint8_t restartToFirmware = 0x01;
inline constexpr std::uint8_t queryModel = 0x10;
inline constexpr std::uint8_t queryFirmwareVersion = 0x11;
inline constexpr std::uint8_t eraseEmptyPage = 0x20;
inline constexpr std::uint8_t eraseFirmwareVersion = 0x21;
inline constexpr std::uint8_t writeFirmwareVersion = 0x27;
inline constexpr std::uint8_t checkCrc = 0x30;
inline constexpr std::uint8_t programPage = 0x37;
inline constexpr std::uint8_t sendIvCommand = 0x38;
inline constexpr std::uint8_t pageDataChunk = 0x70;     // first of 17 chunks of 15 words: 0x70 to 0x80
inline constexpr std::uint8_t lastPageDataChunk = 0x81; // the page's last word

// A page of 256 words travels as 17 chunks of 15 words and one of 1 word.
inline constexpr int pageWords = 256;
inline constexpr int chunkWords = 15;
inline constexpr int chunksPerPage = 18;
inline constexpr int ivWords = 4;

// Accepted raw answers.
inline constexpr std::uint32_t answerOk = 0xC0;
inline constexpr std::uint32_t answerChunkOk = 0xC1;
inline constexpr std::uint32_t answerCrcOk = 0xC7;
inline constexpr std::uint32_t answerCrcBad = 0xD7;

// Bytes 0xA5, c, 0x5A, c XOR 0xFF on the wire.
constexpr std::uint32_t commandWord(std::uint8_t command)
{
    return 0x5A00A5u | (static_cast<std::uint32_t>(command) << 8) | (static_cast<std::uint32_t>(command ^ 0xFFu) << 24);
}

// The number of data words a chunk command carries, 0 for other commands.
constexpr int chunkDataWords(std::uint8_t command)
{
    if (command == lastPageDataChunk)
        return 1;
    if (command >= pageDataChunk && command < lastPageDataChunk)
        return chunkWords;
    return 0;
}

// A checked answer carries a 16-bit value in its low half and its complement
// in the high half.
constexpr std::uint32_t checkedAnswer(std::uint16_t value)
{
    return static_cast<std::uint32_t>(value) | (static_cast<std::uint32_t>(value ^ 0xFFFFu) << 16);
}

constexpr bool isValidCheckedAnswer(std::uint32_t answer)
{
    return (answer >> 16) == ((answer & 0xFFFFu) ^ 0xFFFFu);
}

constexpr std::uint16_t checkedAnswerValue(std::uint32_t answer)
{
    return static_cast<std::uint16_t>(answer & 0xFFFFu);
}

static_assert(commandWord(0x38) == 0xC75A38A5u);
static_assert(chunkDataWords(0x80) == 15 && chunkDataWords(0x81) == 1 && chunkDataWords(0x30) == 0);
static_assert((chunksPerPage - 1) * chunkWords + 1 == pageWords);
static_assert(checkedAnswer(1) == 0xFFFE0001u);
} // namespace Varnel::UsbProtocol
