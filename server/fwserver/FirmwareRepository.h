#pragma once

#include <model/DeviceType.h>
#include <model/FirmwareVersion.h>

#include <vector>

namespace Varnel::Server
{
// One verified firmware file, held in memory: the server answers only from
// these bytes, so no request ever names a path on disk.
struct RepositoryFirmware
{
    DeviceType model = DeviceType::invalid;
    FirmwareVersion version;
    juce::String sha256;     // lower-case hex digest of `bytes`
    juce::String fileName;   // "<id>-<version>-<sha256>.fw"
    juce::String servedPath; // "/firmware-...", "/beta/firmware-..." or "/alpha/firmware-..."
    juce::MemoryBlock bytes;
};

struct RepositoryLoad;

// The firmware files a server publishes, newest first within each model.
class FirmwareRepository
{
public:
    // Reads every ".fw" file directly in the folder and keeps each one that
    // the product's own loading accepts. Every file left out gets a warning
    // that says why.
    static RepositoryLoad fromFolder(const juce::File& folder);

    // The file published under a request path, or nullptr.
    const RepositoryFirmware* findByPath(const juce::String& path) const;

    // The newest release (no beta, no alpha) of a model, or nullptr.
    const RepositoryFirmware* latestRelease(DeviceType model) const;

    // The list body "FWLIST:" + "version:digest" items joined by ";", newest
    // first; pre-releases only when asked for.
    juce::String listBody(DeviceType model, bool withBetas, bool withAlphas) const;

    const std::vector<RepositoryFirmware>& firmwares() const { return published; }

    // Adds a firmware unless the model already has one of that version; the
    // order is kept newest first.
    bool add(RepositoryFirmware firmware);

private:
    std::vector<RepositoryFirmware> published;
};

struct RepositoryLoad
{
    FirmwareRepository repository;
    juce::StringArray warnings;
    bool folderFound = false;
};
} // namespace Varnel::Server
