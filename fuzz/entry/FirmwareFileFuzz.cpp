// A firmware file chosen for an offline update: its name through the
// file-name rule and the whole file through loadFromFile.
//
// Input: one control byte, the file name (UTF-8) up to a zero byte, then
// the content.
//   bit 0: reseal the content (recompute page CRCs and trailer);
//   bit 1: every "@" in the name becomes the content's digest, so that a
//          name can carry the right digest and the content checks are
//          reached;
//   bit 2: that digest is written in capitals.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <model/FirmwareCatalogue.h>
#include <model/FirmwareFileName.h>
#include <model/WellFormedText.h>
#include <pack/FirmwarePacker.h>

namespace Varnel::Fuzz
{
namespace
{
constexpr std::uint8_t resealBit = 0x01;
constexpr std::uint8_t digestInNameBit = 0x02;
constexpr std::uint8_t capitalDigestBit = 0x04;

// Longer names than this are refused by common file systems (255 bytes).
constexpr int longestName = 200;

// One folder per process for the files under test, removed at exit.
class ScratchFolder
{
public:
    ScratchFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("varnel-fuzz-files-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

const juce::File& scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path();
}

// Writes exactly these bytes, an empty file included.
bool writeFile(const juce::File& file, const juce::MemoryBlock& content)
{
    if (!file.deleteFile())
        return false;
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    return content.getSize() == 0 || out.write(content.getData(), content.getSize());
}

// The name as a single entry of the scratch folder: path separators and the
// names "." and ".." cannot be made by a user picking a file.
juce::String usableName(std::span<const std::uint8_t> nameBytes)
{
    // Malformed names are read by the name checks alone (FileNameFuzz.cpp):
    // JUCE cannot even build a path from one safely.
    if (!isWellFormedUtf8(nameBytes))
        return {};
    const auto* chars = reinterpret_cast<const char*>(nameBytes.data());
    auto name = juce::String::fromUTF8(chars, static_cast<int>(nameBytes.size())).replaceCharacter('/', '_');
    if (name == "." || name == ".." || name.getNumBytesAsUTF8() > longestName)
        return {};
    return name;
}

void checkLoad(const juce::File& file, const juce::MemoryBlock& content, Rules& rules)
{
    FirmwareCatalogue catalogue;
    const auto result = catalogue.loadFromFile(file);

    FirmwareFileNameParts parts;
    const bool nameValid = parseFirmwareNameStem(file.getFileNameWithoutExtension(), parts);

    if (!nameValid)
        rules.expect(result == FirmwareLoadResult::invalidName, "a name that breaks the rule was not refused");
    else if (content.getSize() == 0)
        rules.expect(result == FirmwareLoadResult::fileMissing, "an empty file was not called missing");
    else
        rules.expect(result != FirmwareLoadResult::invalidName, "a name that follows the rule was refused");

    rules.expect(result != FirmwareLoadResult::downloadFailed, "a file load gave a download result");
    if (result == FirmwareLoadResult::ok)
    {
        rules.expect(catalogue.image == content, "the loaded image is not the file");
        rules.expect(catalogue.deviceType == parts.model, "the loaded model is not the name's");
        rules.expect(sha256HexOf(content) == parts.entry.sha256, "a file was loaded whose digest is not its name's");
        rules.expect(catalogue.imageVersion().number == parts.entry.version.number,
                     "a file was loaded whose version is not its name's");
    }
    else
    {
        rules.expect(catalogue.image.getSize() == 0, "a refused file was kept in memory");
        rules.expect(offlineFileLoadMessage(result, file.getFileName()).isNotEmpty(),
                     "a refused file has no sentence for the user");
    }

    DeviceType model = DeviceType::invalid;
    FirmwareVersion version;
    if (parseFirmwareFileName(file, model, version))
    {
        rules.expect(file.getFileExtension() == ".fw", "a file without the .fw extension passed the name check");
        rules.expect(nameValid && model == parts.model && version.number == parts.entry.version.number,
                     "the name check and the load read the name differently");
        rules.expect(result != FirmwareLoadResult::invalidName, "a file that passed the name check failed its load");
    }
}
} // namespace

std::string checkFirmwareFile(std::span<const std::uint8_t> input)
{
    FuzzInput reader(input);
    const auto control = reader.takeByte();
    auto name = usableName(reader.takeUntilZero());
    const auto contentBytes = reader.remaining();
    if (name.isEmpty())
        return {};

    juce::MemoryBlock content(contentBytes.data(), contentBytes.size());
    if ((control & resealBit) != 0)
        resealFirmwareImage(content);
    if ((control & digestInNameBit) != 0)
    {
        const auto digest = sha256HexOf(content);
        name = name.replace("@", (control & capitalDigestBit) != 0 ? digest.toUpperCase() : digest);
        if (name.getNumBytesAsUTF8() > longestName + 64)
            return {};
    }

    // Built from the full path, not with getChildFile, which would read a
    // leading "~" as the home folder.
    const juce::File file(scratchFolder().getFullPathName() + "/" + name);
    if (!writeFile(file, content))
    {
        file.deleteFile();
        return {};
    }

    Rules rules;
    checkLoad(file, content, rules);
    file.deleteFile();
    return rules.verdict();
}
} // namespace Varnel::Fuzz
