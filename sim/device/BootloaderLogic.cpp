/*
 * Turns one raw bootloader request into an answer word and its effect on a FlashMemory. handle
 * checks the four-byte header, reads the rest as little-endian words and sends page-data chunk
 * commands to takeChunk. Every other command goes through a switch that checks its word count or
 * complemented value and leaves answerRefused when a check fails. A page is built in buffer over
 * several chunk commands, confirmed by checkCrc and only then written by programPage;
 * chunksReceived and crcConfirmed carry that progress between calls until reset.
 */
#include "sim/device/BootloaderLogic.h"

#include "model/ByteOrder.h"
#include "model/Crc32Words.h"
#include "usb/UsbProtocol.h"

#include <algorithm>
#include <vector>

namespace Varnel::Sim
{
namespace
{
namespace Protocol = Varnel::UsbProtocol;

std::vector<std::uint32_t> wordsOf(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint32_t> words;
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4)
        words.push_back(readLittleEndian32(bytes.subspan(offset, 4)));
    return words;
}

// A complemented value: the value, then the value XOR 0xFFFFFFFF.
std::optional<std::uint32_t> complementedValue(std::span<const std::uint32_t> words)
{
    // For example, the words 5 and 0xFFFFFFFA give 5, while one word, three words or a wrong
    // second word give no value.
    if (words.size() != 2 || words[1] != ~words[0])
        return std::nullopt;
    return words[0];
}

bool isFramedCommand(std::span<const std::uint8_t> bytes)
{
    // The header is 0xA5, the command byte, 0x5A, then the command's complement, so command 0x12
    // needs 0xED in byte 3.
    return bytes.size() >= 4 && bytes.size() % 4 == 0 && bytes[0] == 0xA5 && bytes[2] == 0x5A
           && bytes[3] == static_cast<std::uint8_t>(bytes[1] ^ 0xFF);
}
} // namespace

void BootloaderLogic::reset()
{
    // Only the chunk progress and the CRC confirmation are dropped; buffer keeps its words until
    // chunks overwrite them.
    chunksReceived.reset();
    crcConfirmed = false;
}

BootloaderLogic::Outcome BootloaderLogic::handle(std::span<const std::uint8_t> request, FlashMemory& flash,
                                                 std::uint16_t reportedModel, bool forceCrcMismatch)
{
    Outcome outcome;
    if (!isFramedCommand(request))
        return outcome;
    const std::uint8_t command = request[1];
    outcome.command = command;
    const auto words = wordsOf(request.subspan(4));
    const auto value = complementedValue(words);

    // Any command with a nonzero chunk size is a page-data chunk and never reaches the switch.
    if (Protocol::chunkDataWords(command) != 0)
    {
        outcome.answer = takeChunk(command, words);
        return outcome;
    }

    switch (command)
    {
    case Protocol::restartToFirmware:
        if (words.empty())
        {
            outcome.answer = Protocol::answerOk;
            outcome.restartRequested = true;
        }
        break;
    case Protocol::queryModel:
        if (words.empty())
            outcome.answer = Protocol::checkedAnswer(reportedModel);
        break;
    case Protocol::queryFirmwareVersion:
        if (words.empty())
            outcome.answer = Protocol::checkedAnswer(flash.recordedVersion.value_or(0xFFFF));
        break;
    case Protocol::eraseEmptyPage:
        if (value && FlashMemory::isWritablePage(*value))
        {
            flash.erase(static_cast<int>(*value));
            outcome.answer = Protocol::answerOk;
        }
        break;
    case Protocol::eraseFirmwareVersion:
        if (words.empty())
        {
            flash.recordedVersion.reset();
            outcome.answer = Protocol::answerOk;
        }
        break;
    case Protocol::writeFirmwareVersion:
        if (value && *value <= 0xFFFF)
        {
            flash.recordedVersion = static_cast<std::uint16_t>(*value);
            outcome.answer = Protocol::answerOk;
        }
        break;
    case Protocol::checkCrc:
        if (value)
            outcome.answer = checkCrc(*value, forceCrcMismatch);
        break;
    case Protocol::programPage:
        if (value)
            outcome.answer = programPage(*value, flash);
        break;
    case Protocol::sendIvCommand:
        // The IV words come first, then the complement of each in the same order; a single failing
        // pair leaves the stored IV as it was.
        if (words.size() == 2 * Protocol::ivWords)
        {
            bool complementsHold = true;
            for (std::size_t i = 0; i < Protocol::ivWords; ++i)
                complementsHold = complementsHold && words[i + Protocol::ivWords] == ~words[i];
            if (complementsHold)
            {
                std::copy_n(words.begin(), Protocol::ivWords, flash.iv.begin());
                outcome.answer = Protocol::answerOk;
            }
        }
        break;
    default: break;
    }
    return outcome;
}

std::uint32_t BootloaderLogic::takeChunk(std::uint8_t command, std::span<const std::uint32_t> words)
{
    const auto expectedWords = static_cast<std::size_t>(Protocol::chunkDataWords(command));
    if (words.size() != expectedWords)
        return answerRefused;
    const auto chunk = static_cast<std::size_t>(command - Protocol::pageDataChunk);
    // The first chunk starts a new page.
    if (chunk == 0)
        reset();
    // Every chunk withdraws a confirmation, so checkCrc must follow the last chunk before
    // programPage will write.
    crcConfirmed = false;
    // Chunk n lands at word n times chunkWords, so chunks after the first may arrive in any order;
    // sending chunk 0 again clears the marks of those already in.
    std::copy(words.begin(), words.end(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk * Protocol::chunkWords));
    chunksReceived.set(chunk);
    return command == Protocol::lastPageDataChunk ? Protocol::answerOk : Protocol::answerChunkOk;
}

std::uint32_t BootloaderLogic::checkCrc(std::uint32_t crc, bool forceMismatch)
{
    // Confirmed only when all eighteen chunks arrived since the last chunk 0 and the CRC over the
    // whole buffer equals the host's; a failed check also withdraws an earlier confirmation.
    crcConfirmed = !forceMismatch && chunksReceived.all() && crc32Words(buffer) == crc;
    return crcConfirmed ? Protocol::answerCrcOk : Protocol::answerCrcBad;
}

std::uint32_t BootloaderLogic::programPage(std::uint32_t pageWord, FlashMemory& flash)
{
    // Bit 31 is a flag, not part of the page number: 0x80000005 programs page 5 with its bit31
    // flag set.
    const std::uint32_t page = pageWord & 0x7FFFFFFFu;
    if (!crcConfirmed || !FlashMemory::isWritablePage(page))
        return answerRefused;
    // crcConfirmed stays set, so the same buffer can be programmed to further pages without a new
    // check.
    flash.program(static_cast<int>(page), buffer, (pageWord & 0x80000000u) != 0);
    return Protocol::answerOk;
}
} // namespace Varnel::Sim
