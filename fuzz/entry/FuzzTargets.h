#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The entry points through which the fuzzers and the regression tests feed
// outside input to the tool. Each takes one input, sends it along the same
// path the tool takes with such input, and checks the rules that must hold
// for every input. It returns the empty text when they all held, else the
// rule that broke. Memory and undefined-behaviour faults are left to the
// sanitizers of the build.
namespace Varnel::Fuzz
{
using FuzzCheck = std::string (*)(std::span<const std::uint8_t> input);

struct FuzzTarget
{
    std::string_view name; // also the folder of its corpus and regression inputs
    FuzzCheck check;
};

// Every target, in a fixed order.
std::span<const FuzzTarget> fuzzTargets();

// Null when no target has that name.
const FuzzTarget* findFuzzTarget(std::string_view name);

// A firmware-list body as the list download receives it from the server.
std::string checkFirmwareListBody(std::span<const std::uint8_t> input);

// A downloaded firmware image checked against a list entry. The first byte
// chooses how the entry and the image relate (see FirmwareImageFuzz.cpp).
std::string checkFirmwareImage(std::span<const std::uint8_t> input);

// A firmware file on disk, loaded for an offline update: a file name, a zero
// byte, then the content (see FirmwareFileFuzz.cpp).
std::string checkFirmwareFile(std::span<const std::uint8_t> input);

// A text read with the file-name rule and as a list item.
std::string checkFirmwareFileName(std::span<const std::uint8_t> input);

// Version texts: two texts divided by a zero byte, read as firmware versions
// and compared as tool versions.
std::string checkVersionTexts(std::span<const std::uint8_t> input);

// MIDI messages arriving in answer to the SysEx link's identification
// requests (see SysExReplyFuzz.cpp).
std::string checkSysExReplies(std::span<const std::uint8_t> input);

// Bytes read back from the bootloader or the vendor interface (see
// UsbAnswerFuzz.cpp).
std::string checkUsbAnswers(std::span<const std::uint8_t> input);
} // namespace Varnel::Fuzz
