/*
 * Parses the --simulate text into a SimulationSetup. The whole text is split on commas into
 * devices, each device on its first "@" into model and remainder, and the remainder on ":" into a
 * version and flags. Each flag is matched against the fixed flag names first and only then read as
 * a KIND@REQUEST fault. The first problem ends the parse with a reason quoting the offending item.
 * setup is cleared at the start, so after a failure it may still hold the devices read before the
 * bad one.
 */
#include "cli/SimulationOption.h"

#include "model/FirmwareVersion.h"

#include <array>
#include <utility>

namespace Varnel::Cli
{
const char* const simulationSyntaxHelp =
    "Simulation (--simulate DEVICES): one simulated device per item of a comma-separated list, or none.\n"
    "  DEVICES   none | DEVICE[,DEVICE...] (at most 4)\n"
    "  DEVICE    MODEL@VERSION[:FLAG...]\n"
    "  MODEL     tocca2 or pendulo\n"
    "  VERSION   a firmware version such as 4.2 or 4.4-beta, or none for a device that holds no firmware\n"
    "            (it runs its bootloader)\n"
    "  FLAG      legacy      (pendulo only) answers only the legacy identification: an old bootloader\n"
    "            legacy224   the same, with the long legacy reply (224 data bytes instead of 164)\n"
    "            bootloader  starts in its bootloader\n"
    "            vendor      also offers the vendor USB interface\n"
    "            silent      its MIDI ports are present but it never answers\n"
    "            KIND@REQUEST  a fault at the first such request: KIND noanswer, late (answered after the\n"
    "            tool stopped waiting), slow (answered late, while the tool still waits), unplug or\n"
    "            powerloss, and for a bootloader request also wrong (a wrong answer), refused or stall;\n"
    "            REQUEST identify, restart (the SysEx requests), a bootloader command byte such as 0x37, or\n"
    "            # and a number: the bootloader request of that number (from 1) in the device's life\n"
    "  The reference firmware server runs in this process on 127.0.0.1 and serves --repo DIR\n"
    "  (default: a generated demo repository with versions 4.0, 4.2, 4.3, 4.4-beta and 4.5-alpha of each\n"
    "  model). Example: --simulate tocca2@4.2 or --simulate tocca2@3.1,pendulo@2.0\n";

namespace
{
using FlagSetter = void (*)(SimulatedDeviceChoice&);

// Setters only ever switch fields on and nothing resets them, so repeats are harmless and
// "legacy224:legacy" still ends with 224 data bytes.
constexpr std::array<std::pair<const char*, FlagSetter>, 5> flagSetters{ {
    { "legacy", [](SimulatedDeviceChoice& device) { device.legacyIdentify = true; } },
    { "legacy224",
      [](SimulatedDeviceChoice& device)
      {
          device.legacyIdentify = true;
          device.legacyReplyDataLength = 224;
      } },
    { "bootloader", [](SimulatedDeviceChoice& device) { device.startInBootloader = true; } },
    { "vendor", [](SimulatedDeviceChoice& device) { device.vendorInterface = true; } },
    { "silent", [](SimulatedDeviceChoice& device) { device.silent = true; } },
} };

bool fail(juce::String& problem, const juce::String& reason)
{
    problem = reason;
    return false;
}

bool readModel(const juce::String& text, DeviceType& model)
{
    // An exact, case-sensitive comparison with each candidate's id, so only these two types can be
    // chosen.
    for (const auto candidate : { DeviceType::tocca2, DeviceType::pendulo })
        if (text == deviceTypeId(candidate))
        {
            model = candidate;
            return true;
        }
    return false;
}

constexpr std::array<std::pair<const char*, SimulatedFaultChoice::Kind>, 8> faultKinds{ {
    { "noanswer", SimulatedFaultChoice::Kind::noAnswer },
    { "late", SimulatedFaultChoice::Kind::lateAnswer },
    { "slow", SimulatedFaultChoice::Kind::slowAnswer },
    { "unplug", SimulatedFaultChoice::Kind::unplug },
    { "powerloss", SimulatedFaultChoice::Kind::powerLoss },
    { "wrong", SimulatedFaultChoice::Kind::wrongAnswer },
    { "refused", SimulatedFaultChoice::Kind::refused },
    { "stall", SimulatedFaultChoice::Kind::stall },
} };

// Kinds that only a bootloader request over USB can meet.
bool needsBootloaderRequest(SimulatedFaultChoice::Kind kind)
{
    using Kind = SimulatedFaultChoice::Kind;
    // readFault refuses these kinds unless the request is a bootloader command or ordinal.
    return kind == Kind::wrongAnswer || kind == Kind::refused || kind == Kind::stall;
}

std::optional<SimulatedFaultChoice::Kind> readFaultKind(const juce::String& text)
{
    // An unknown name gives nullopt, which makes readFault treat the whole flag as an unknown flag
    // rather than a bad fault.
    for (const auto& [name, kind] : faultKinds)
        if (text == name)
            return kind;
    return std::nullopt;
}

// identify, restart, a bootloader command byte as 0x and two hex digits, or
// # and the number of a bootloader request.
bool readFaultRequest(const juce::String& text, SimulatedFaultChoice& fault)
{
    using Request = SimulatedFaultChoice::Request;
    if (text == "identify" || text == "restart")
    {
        fault.request = text == "identify" ? Request::identify : Request::restart;
        return true;
    }
    if (text.startsWithChar('#'))
    {
        const auto number = text.substring(1);
        // At most six digits keeps getIntValue within int range. "#0" fails the < 1 test, and
        // "#007" reads as 7.
        if (number.isEmpty() || number.length() > 6 || !number.containsOnly("0123456789") || number.getIntValue() < 1)
            return false;
        fault.request = Request::bootloaderOrdinal;
        fault.ordinal = number.getIntValue();
        return true;
    }
    const auto digits = text.fromFirstOccurrenceOf("0x", false, false);
    // "0x" must open the text and be followed by exactly two hex digits: "0x37" gives command
    // 0x37, while "0x7" and "0X37" fail.
    if (!text.startsWith("0x") || digits.length() != 2 || !digits.containsOnly("0123456789abcdefABCDEF"))
        return false;
    fault.request = Request::bootloaderCommand;
    fault.command = static_cast<std::uint8_t>(digits.getHexValue32());
    return true;
}

// KIND@REQUEST; false when the flag is not one.
bool readFault(const juce::String& flag, SimulatedFaultChoice& fault, juce::String& problem)
{
    const auto kind = readFaultKind(flag.upToFirstOccurrenceOf("@", false, false));
    // Returns false without touching `problem`, so parseDevice reports the flag as unknown; a
    // known kind with a bad request does set `problem`.
    if (!flag.containsChar('@') || !kind)
        return false;
    fault.kind = *kind;
    if (!readFaultRequest(flag.fromFirstOccurrenceOf("@", false, false), fault))
        return fail(problem, "the fault '" + flag
                                 + "', whose request is none of identify, restart, a command such as 0x37 or a "
                                   "request number such as #12");
    // For example "stall@identify" parses but is refused here, since a stall needs a bootloader
    // request.
    if (needsBootloaderRequest(fault.kind) && fault.request != SimulatedFaultChoice::Request::bootloaderCommand
        && fault.request != SimulatedFaultChoice::Request::bootloaderOrdinal)
        return fail(problem, "the fault '" + flag
                                 + "', whose kind hits only a bootloader request (a command such as "
                                   "0x37)");
    return true;
}

bool applyFlag(const juce::String& flag, SimulatedDeviceChoice& device, juce::String& problem)
{
    for (const auto& [name, setter] : flagSetters)
        if (flag == name)
        {
            setter(device);
            return true;
        }
    SimulatedFaultChoice fault;
    // An empty `problem` after a false return means the flag was neither a named flag nor a fault.
    if (!readFault(flag, fault, problem))
        return false;
    device.faults.push_back(fault);
    return true;
}

bool parseDevice(const juce::String& item, SimulatedDeviceChoice& device, juce::String& problem)
{
    const auto shown = "'" + item + "'";
    if (!item.containsChar('@'))
        return fail(problem, shown + " is not MODEL@VERSION (for example tocca2@4.2)");

    if (!readModel(item.upToFirstOccurrenceOf("@", false, false), device.model))
        return fail(problem, shown + " names no model: use tocca2 or pendulo");

    auto parts = juce::StringArray::fromTokens(item.fromFirstOccurrenceOf("@", false, false), ":", "");
    const auto versionText = parts[0];
    if (versionText != "none")
    {
        FirmwareVersion version;
        // The text must equal the version's own rendering, so a text that parses but renders
        // differently is refused.
        if (!version.setFromText(versionText) || versionText != version.text)
            return fail(problem, shown + " has no valid firmware version (for example 4.2 or 4.4-beta, or none)");
        // Only the number is kept. "none" leaves firmwareVersion empty, which
        // simulatedDeviceSettings turns into a bootloader start.
        device.firmwareVersion = version.number;
    }

    parts.remove(0);
    for (const auto& flag : parts)
        if (!applyFlag(flag, device, problem))
        {
            // A non-empty `problem` came from readFault and is used as is; otherwise the generic
            // unknown-flag reason is built.
            const auto reason = problem.isNotEmpty() ? problem
                                                     : "the unknown flag '" + flag
                                                           + "' (legacy, legacy224, bootloader, vendor, silent or "
                                                             "KIND@REQUEST)";
            return fail(problem, shown + " has " + reason);
        }

    // Checked after every flag, so flag order does not matter; legacy224 also sets legacyIdentify
    // and is refused for a tocca2 too.
    if (device.legacyIdentify && device.model != DeviceType::pendulo)
        return fail(problem, shown + ": only a Pendulo answers the legacy identification");
    return true;
}
} // namespace

bool parseSimulationOption(const juce::String& text, SimulationSetup& setup, juce::String& problem)
{
    setup = {};
    // "none" leaves the device list empty: no simulated device at all.
    if (text == "none")
        return true;
    if (text.isEmpty())
        return fail(problem, "the simulation is empty: give none or MODEL@VERSION[:FLAG...]");

    const auto items = juce::StringArray::fromTokens(text, ",", "");
    // The count is checked before any item is parsed, so five items are refused even if some are
    // malformed.
    if (items.size() > maximumSimulatedDevices)
        return fail(problem, "at most " + juce::String(maximumSimulatedDevices) + " simulated devices");

    for (const auto& item : items)
    {
        SimulatedDeviceChoice device;
        // The first bad item ends the parse; its reason is already in `problem`.
        if (!parseDevice(item, device, problem))
            return false;
        setup.devices.push_back(device);
    }
    return true;
}
} // namespace Varnel::Cli
