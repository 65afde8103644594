/*
 * Writes the firmware repository out as a folder of prepared files: each firmware at its served
 * path, a list body for every combination of beta flag, alpha flag and listed model, each model's
 * latest release and the tool version text. write runs those steps in order and stops at the first
 * failure, leaving in place what was already written. Every step shares the one error string,
 * which writeFile fills.
 */
#include "fwserver/StaticTree.h"

#include <vector>

namespace Varnel::Server::StaticTree
{
namespace
{
// The models a list is written for: every model, and none (code 0).
std::vector<DeviceType> listedModels()
{
    // Starts with DeviceType::invalid, whose code names the list file for requests that name no
    // model, then adds every model.
    std::vector<DeviceType> models{ DeviceType::invalid };
    models.insert(models.end(), deviceModels.begin(), deviceModels.end());
    return models;
}

juce::String codeName(DeviceType model)
{
    return juce::String(deviceTypeCode(model));
}

bool writeFile(const juce::File& file, const void* data, std::size_t size, juce::String& error)
{
    // Parent folders are made first, so nested paths work; the folder error joins the message only
    // when making the folder itself failed.
    const auto made = file.getParentDirectory().createDirectory();
    if (made.failed() || !file.replaceWithData(data, size))
    {
        error = "cannot write '" + file.getFullPathName() + "'"
                + (made.failed() ? ": " + made.getErrorMessage() : juce::String());
        return false;
    }
    return true;
}

bool writeText(const juce::File& file, const juce::String& text, juce::String& error)
{
    // The text is written as its raw UTF-8 bytes.
    const auto utf8 = text.toStdString();
    return writeFile(file, utf8.data(), utf8.size(), error);
}

bool writeFirmware(const juce::File& file, const RepositoryFirmware& firmware, juce::String& error)
{
    return writeFile(file, firmware.bytes.getData(), firmware.bytes.getSize(), error);
}

bool writeFirmwareFiles(const FirmwareRepository& repository, const juce::File& folder, juce::String& error)
{
    const auto root = folder.getChildFile(firmwareFolder);
    for (const auto& firmware : repository.firmwares())
        if (!writeFirmware(root.getChildFile(firmware.servedPath.substring(1)), firmware, error))
            return false;
    return true;
}

bool writeLists(const FirmwareRepository& repository, const juce::File& answers, juce::String& error)
{
    // Two flags times two flags times the listed models: with three models that is 4 × 4 = 16 list
    // files.
    for (const bool withBetas : { false, true })
        for (const bool withAlphas : { false, true })
            for (const auto model : listedModels())
            {
                const auto file = answers.getChildFile(listFolder(withBetas, withAlphas)).getChildFile(codeName(model));
                if (!writeText(file, repository.listBody(model, withBetas, withAlphas), error))
                    return false;
            }
    return true;
}

bool writeLatestReleases(const FirmwareRepository& repository, const juce::File& answers, juce::String& error)
{
    for (const auto model : deviceModels)
        if (const auto* latest = repository.latestRelease(model))
            if (!writeFirmware(answers.getChildFile(latestFolder).getChildFile(codeName(model)), *latest, error))
                return false;
    return true;
}
} // namespace

juce::String listFolder(bool withBetas, bool withAlphas)
{
    return juce::String(listFolderStem) + (withBetas ? betaSuffix : "") + (withAlphas ? alphaSuffix : "");
}

bool write(const FirmwareRepository& repository, const juce::String& toolVersion, const juce::File& folder,
           juce::String& error)
{
    const auto answers = folder.getChildFile(answersFolder);
    // The && chain stops at the first failing step; error then holds that step's sentence.
    return writeFirmwareFiles(repository, folder, error) && writeLists(repository, answers, error)
           && writeLatestReleases(repository, answers, error)
           && writeText(answers.getChildFile(toolVersionFile), toolVersion, error);
}
} // namespace Varnel::Server::StaticTree
