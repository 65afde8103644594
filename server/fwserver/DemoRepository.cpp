/*
 * Builds a demo firmware folder. defaultDemoFirmwares lists five versions per model, and
 * writeDemoRepository packs each one into an image of pattern pages that depend only on model and
 * version, then writes it as a firmware file in the folder. Any refused version text or failed
 * write makes the whole call return an empty list, and files written before that point stay on
 * disk.
 */
#include "fwserver/DemoRepository.h"

#include <pack/FirmwarePacker.h>

namespace Varnel::Server
{
std::vector<DemoFirmware> defaultDemoFirmwares()
{
    std::vector<DemoFirmware> firmwares;
    // Both models get the same five version texts with the same page ranges, so each version
    // exists once per model.
    for (const auto model : { DeviceType::pendulo, DeviceType::tocca2 })
    {
        // Images newer than 4.0 may use pages up to 47.
        firmwares.push_back({ model, "4.0", 4, 19 });
        firmwares.push_back({ model, "4.2", 4, 39 });
        firmwares.push_back({ model, "4.3", 4, 41 });
        firmwares.push_back({ model, "4.4-beta", 4, 43 });
        firmwares.push_back({ model, "4.5-alpha", 4, 45 });
    }
    return firmwares;
}

juce::Array<juce::File> writeDemoRepository(const juce::File& folder, const std::vector<DemoFirmware>& firmwares)
{
    // The folder is used if it exists and is created otherwise; when neither works, nothing is
    // written.
    if (!folder.isDirectory() && !folder.createDirectory())
        return {};

    juce::Array<juce::File> written;
    for (const auto& firmware : firmwares)
    {
        FirmwareVersion version;
        // Every entry's version text must parse, because the packed header and the file name both
        // come from the parsed number.
        if (!version.setFromText(firmware.version))
            return {};

        FirmwareImageContent content;
        content.model = firmware.model;
        content.versionNumber = version.number;
        for (std::size_t i = 0; i < content.iv.size(); ++i)
            content.iv[i] = static_cast<std::uint8_t>(version.number + i * 17);
        // The seed makes every model and version get pages of its own..
        for (auto page = firmware.firstPage; page <= firmware.lastPage; ++page)
            content.pages.push_back(makePatternPage(
                page, version.number + (static_cast<std::uint32_t>(deviceTypeCode(firmware.model)) << 16)));

        const auto file = writeFirmwareFile(packFirmwareImage(content), firmware.model, version, folder);
        // A file that does not exist after writing counts as a failure of the whole repository.
        if (!file.existsAsFile())
            return {};
        written.add(file);
    }
    return written;
}
} // namespace Varnel::Server
