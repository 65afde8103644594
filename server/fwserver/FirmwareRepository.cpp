/*
 * Serves firmware from a folder. fromFolder checks each .fw file in name order with the same
 * catalogue loading the product uses for offline files, turns every refused file into a warning,
 * and passes the rest to add. add keeps published sorted newest first and refuses a second file
 * with the same model and version number, so latestRelease and listBody can simply walk the vector
 * from the front. findByPath matches the served path stored when each file was loaded.
 */
#include "fwserver/FirmwareRepository.h"

#include <model/FirmwareCatalogue.h>
#include <model/FirmwareFileName.h>
#include <model/FirmwareServerUrls.h>

#include <algorithm>
#include <optional>

namespace Varnel::Server
{
namespace
{
juce::String reasonFor(FirmwareLoadResult result)
{
    // Maps each catalogue result to a reason a person can read; ok and downloadFailed fall through
    // to the generic text.
    switch (result)
    {
    case FirmwareLoadResult::fileMissing: return "it is empty or cannot be read";
    case FirmwareLoadResult::invalidName: return "its name does not follow <model>-<version>-<sha256>.fw";
    case FirmwareLoadResult::invalidContent:
        return "its content fails verification (digest, header, page records or trailer)";
    case FirmwareLoadResult::newerFormat: return "it uses a newer file format";
    case FirmwareLoadResult::ok:
    case FirmwareLoadResult::downloadFailed: break;
    }
    return "it cannot be used";
}

juce::String skipWarning(const juce::File& file, const juce::String& reason)
{
    return "warning: skipping '" + file.getFileName() + "': " + reason;
}

bool isPreRelease(const FirmwareVersion& version)
{
    return version.isBeta || version.isAlpha;
}

// Loads one file exactly as the product loads an offline file.
std::optional<RepositoryFirmware> loadVerified(const juce::File& file, juce::String& reason)
{
    FirmwareCatalogue catalogue;
    const auto result = catalogue.loadFromFile(file);
    if (result != FirmwareLoadResult::ok)
    {
        // The reason names both the explanation and the result's name, so the warning shows which
        // check refused the file.
        reason = reasonFor(result) + " (" + firmwareLoadResultName(result) + ")";
        return std::nullopt;
    }

    FirmwareFileNameParts parts;
    // The version and digest come from the file's name stem, while the model comes from the
    // catalogue that checked the content.
    parseFirmwareNameStem(file.getFileNameWithoutExtension(), parts);

    RepositoryFirmware firmware;
    firmware.model = catalogue.deviceType;
    firmware.version = parts.entry.version;
    firmware.sha256 = parts.entry.sha256;
    // The published file name is rebuilt from model, version and digest instead of copied from
    // disk.
    firmware.fileName = firmwareFileName(firmware.model, firmware.version, firmware.sha256);
    firmware.servedPath = firmwareFileUrl("/", firmware.model, parts.entry);
    // The verified image is moved out of the local catalogue, which is discarded at return.
    firmware.bytes = std::move(catalogue.image);
    return firmware;
}
} // namespace

RepositoryLoad FirmwareRepository::fromFolder(const juce::File& folder)
{
    RepositoryLoad load;
    load.folderFound = folder.isDirectory();
    if (!load.folderFound)
    {
        load.warnings.add("warning: repository folder '" + folder.getFullPathName() + "' does not exist");
        return load;
    }

    // Only the folder's own files are listed, not subfolders; sorting by name gives warnings in a
    // stable order and makes the alphabetically first of two duplicate files win.
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*");
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    for (const auto& file : files)
    {
        // The comparison is case-sensitive, so ".FW" and other extensions are skipped without a
        // warning.
        if (file.getFileExtension() != ".fw")
            continue;

        juce::String reason;
        auto firmware = loadVerified(file, reason);
        if (!firmware.has_value())
            load.warnings.add(skipWarning(file, reason));
        else if (!load.repository.add(std::move(*firmware)))
            load.warnings.add(skipWarning(file, "another file already publishes this model and version"));
    }

    // An empty repository still returns with folderFound true, plus this warning.
    if (load.repository.published.empty())
        load.warnings.add("warning: repository folder '" + folder.getFullPathName()
                          + "' holds no usable firmware file");
    return load;
}

bool FirmwareRepository::add(RepositoryFirmware firmware)
{
    // Duplicates are judged by model and version number, not by version text or digest.
    const auto sameVersion = [&](const RepositoryFirmware& other)
    { return other.model == firmware.model && other.version.number == firmware.version.number; };
    if (std::any_of(published.begin(), published.end(), sameVersion))
        return false;

    // The firmware goes before the first entry it is newer than, keeping the vector newest first;
    // with 4.3 and 4.0 published, adding 4.2 stops at 4.0 and gives 4.3, 4.2, 4.0.
    const auto position =
        std::find_if(published.begin(), published.end(),
                     [&](const RepositoryFirmware& other) { return firmware.version.isNewerThan(other.version); });
    published.insert(position, std::move(firmware));
    return true;
}

const RepositoryFirmware* FirmwareRepository::findByPath(const juce::String& path) const
{
    // Exact, case-sensitive comparison against each stored served path, in published order.
    for (const auto& firmware : published)
        if (firmware.servedPath == path)
            return &firmware;
    return nullptr;
}

const RepositoryFirmware* FirmwareRepository::latestRelease(DeviceType model) const
{
    // Because published is newest first, the first release found for the model is its latest.
    for (const auto& firmware : published)
        if (firmware.model == model && !isPreRelease(firmware.version))
            return &firmware;
    return nullptr;
}

juce::String FirmwareRepository::listBody(DeviceType model, bool withBetas, bool withAlphas) const
{
    juce::StringArray items;
    for (const auto& firmware : published)
    {
        const auto& version = firmware.version;
        // Betas and alphas appear only when their own flag is set; entries of other models are
        // always left out.
        if (firmware.model != model || (version.isBeta && !withBetas) || (version.isAlpha && !withAlphas))
            continue;
        items.add(version.text + ":" + firmware.sha256);
    }
    // Items stay newest first and are joined with ';'; with no matching item the body is just
    // "FWLIST:".
    return "FWLIST:" + items.joinIntoString(";");
}
} // namespace Varnel::Server
