/*
 * Collects a run's facts into one JSON object and, in text mode, prints them as they come. Each
 * call records its fact in both modes. Dialogs and status lines are gathered only in JSON mode,
 * and finish adds them with the exit code before printing the object once. A mutex guards the
 * facts and lists because status lines can arrive from the job's thread. Notes exist only as text,
 * and usage errors and failures go to standard error in text mode.
 */
#include "cli/Report.h"

#include <array>
#include <utility>

namespace Varnel::Cli
{
namespace
{
// Stable identifiers for the JSON output; the table below holds the texts for people.
constexpr std::array connectionNames{
    std::pair{ ConnectionKind::none, "none" },
    std::pair{ ConnectionKind::usbMidi, "usbMidi" },
    std::pair{ ConnectionKind::vendorInterface, "vendorInterface" },
    std::pair{ ConnectionKind::bootloader, "bootloader" },
};

constexpr std::array connectionDescriptions{
    std::pair{ ConnectionKind::none, "not reached" },
    std::pair{ ConnectionKind::usbMidi, "USB-MIDI" },
    std::pair{ ConnectionKind::vendorInterface, "vendor USB interface" },
    std::pair{ ConnectionKind::bootloader, "bootloader" },
};

// Linear search over a small table; a kind missing from the table gives an empty string.
template <typename Table>
juce::String lookUp(const Table& table, ConnectionKind kind)
{
    for (const auto& [candidate, text] : table)
        if (candidate == kind)
            return text;
    return {};
}

juce::String yesNo(bool value)
{
    return value ? "yes" : "no";
}

// JUCE's objects are reference-counted: the pointer owns it from here on.
juce::DynamicObject::Ptr makeObject()
{
    return juce::DynamicObject::Ptr(new juce::DynamicObject());
}

// Dialog messages may end in line breaks meant for the box's layout.
juce::String withoutTrailingBreaks(const juce::String& text)
{
    return text.trimCharactersAtEnd("\n");
}
} // namespace

Report::Report(OutputMode outputMode, Console& outputConsole, const juce::String& command)
    : mode(outputMode)
    , console(outputConsole)
    , facts(makeObject())
{
    // Set first, so even an early usage error ends up in JSON under the command's name.
    facts->setProperty("command", command);
}

void Report::device(const DetectionResult& result, ConnectionKind connection, bool printDetails)
{
    const auto model = normalisedDeviceType(result.deviceType);
    const auto object = makeObject();
    object->setProperty("model", deviceTypeId(model));
    object->setProperty("modelName", deviceTypeName(model));
    object->setProperty("firmwareVersion", result.firmwareVersion.text);
    object->setProperty("firmwareVersionNumber", static_cast<int>(result.firmwareVersion.number));
    object->setProperty("connection", lookUp(connectionNames, connection));
    object->setProperty("inBootloader", result.inBootloader);
    object->setProperty("hasOldBootloader", result.hasOldBootloader);
    object->setProperty("hasMultipleDevices", result.hasMultipleDevices);
    object->setProperty("hasCommunicationError", result.hasCommunicationError);
    // Recorded in both modes; printDetails only decides whether the text lines follow.
    fact("device", juce::var(object.get()));

    if (isJson() || !printDetails)
        return;
    console.printLine("Device:              "
                      + (model == DeviceType::invalid ? juce::String("none") : deviceTypeName(model)));
    console.printLine(
        "Firmware:            "
        + (result.firmwareVersion.isValid() ? "FW " + result.firmwareVersion.text : result.firmwareVersion.text));
    console.printLine("Reached by:          " + lookUp(connectionDescriptions, connection));
    console.printLine("In bootloader:       " + yesNo(result.inBootloader));
    console.printLine("Old bootloader:      " + yesNo(result.hasOldBootloader));
    console.printLine("Multiple devices:    " + yesNo(result.hasMultipleDevices));
    console.printLine("Communication error: " + yesNo(result.hasCommunicationError));
    console.printLine({});
}

// Only these two button labels lead to a page; any other label gives an empty string and gets no
// link.
juce::String Report::pageOfButton(const juce::String& button) const
{
    if (button == "See Changelog")
        return changelogPageUrl(endpoints);
    if (button == "Bootloader Upgrade Instructions")
        return bootloaderInstructionsPageUrl(endpoints);
    return {};
}

juce::var Report::dialogObject(const DialogText& dialog) const
{
    const auto object = makeObject();
    object->setProperty("kind", dialogKindName(dialog.kind));
    object->setProperty("icon", dialog.icon == DialogIcon::warning ? "warning" : "information");
    object->setProperty("title", dialog.title);
    object->setProperty("message", dialog.message);
    juce::Array<juce::var> buttons;
    const auto links = makeObject();
    for (const auto& button : dialog.buttons)
    {
        buttons.add(button);
        // Links are keyed by the button label, so a script can find the page a dialog button would
        // open.
        if (const auto page = pageOfButton(button); page.isNotEmpty())
            links->setProperty(button, page);
    }
    object->setProperty("buttons", buttons);
    object->setProperty("links", juce::var(links.get()));
    return juce::var(object.get());
}

void Report::dialog(const DialogText& dialog)
{
    if (isJson())
    {
        // In JSON mode the dialog appears only when finish prints the whole object.
        const std::scoped_lock lock(mutex);
        dialogs.add(dialogObject(dialog));
        return;
    }
    console.printLine(dialog.title);
    console.printLine(withoutTrailingBreaks(dialog.message));
    for (const auto& button : dialog.buttons)
        if (const auto page = pageOfButton(button); page.isNotEmpty())
            console.printLine(button + ": " + page);
    console.printLine({});
}

void Report::versions(const juce::StringArray& versionTexts, bool print)
{
    juce::Array<juce::var> list;
    for (const auto& text : versionTexts)
        list.add(text);
    // Recorded even when not printed; check passes print as false and shows the list only as a
    // fact.
    fact("versions", list);

    if (isJson() || !print)
        return;
    for (const auto& text : versionTexts)
        console.printLine(text);
}

void Report::statusLine(const juce::String& line)
{
    if (!isJson())
    {
        console.printLine(line);
        return;
    }
    // Locked because status lines can come from the job's thread while other facts are added.
    const std::scoped_lock lock(mutex);
    statusLines.add(line);
}

void Report::note(const juce::String& text)
{
    if (!isJson())
        console.printLine(text);
}

void Report::fact(const juce::Identifier& name, const juce::var& value)
{
    const std::scoped_lock lock(mutex);
    facts->setProperty(name, value);
}

void Report::updateOutcome(bool succeeded, const juce::String& errorText)
{
    // The error text is recorded on success too, so the "error" key is always present after an
    // update.
    fact("succeeded", succeeded);
    fact("error", errorText);
}

void Report::usageError(const juce::String& text)
{
    fact("usageError", text);
    if (!isJson())
        console.printErrorLine("varnel-fwupdate: " + text);
}

void Report::failure(const juce::String& text)
{
    fact("failure", text);
    if (!isJson())
        console.printErrorLine("varnel-fwupdate: " + text);
}

// In text mode everything has already been printed and only the exit code passes through. In JSON
// mode nothing appears until this single call.
int Report::finish(int exitCode)
{
    if (!isJson())
        return exitCode;

    const std::scoped_lock lock(mutex);
    facts->setProperty("exitCode", exitCode);
    // Set here, so both arrays are in the JSON output even when nothing was added to them.
    facts->setProperty("dialogs", dialogs);
    facts->setProperty("statusLines", statusLines);
    // Printed all on one line, so a script reads a single line holding the whole object.
    console.printLine(juce::JSON::toString(juce::var(facts.get()), true));
    return exitCode;
}
} // namespace Varnel::Cli
