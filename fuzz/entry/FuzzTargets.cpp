/*
 * Holds the seven fuzz targets as a fixed table of name and check function, hands out the whole
 * table as a span, and finds one by a linear search on its exact name.
 */
#include "FuzzTargets.h"

#include <algorithm>
#include <array>

namespace Varnel::Fuzz
{
namespace
{
constexpr std::array<FuzzTarget, 7> targets{ {
    { "firmware_list", checkFirmwareListBody },
    { "firmware_image", checkFirmwareImage },
    { "firmware_file", checkFirmwareFile },
    { "file_name", checkFirmwareFileName },
    { "version_text", checkVersionTexts },
    { "sysex_reply", checkSysExReplies },
    { "usb_answer", checkUsbAnswers },
} };
} // namespace

std::span<const FuzzTarget> fuzzTargets()
{
    return targets;
}

const FuzzTarget* findFuzzTarget(std::string_view name)
{
    const auto found = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == name; });
    return found == targets.end() ? nullptr : &*found;
}
} // namespace Varnel::Fuzz
