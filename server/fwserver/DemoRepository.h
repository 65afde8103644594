#pragma once

#include <model/DeviceType.h>

#include <cstdint>
#include <vector>

namespace Varnel::Server
{
// One firmware of a demo repository: pattern pages firstPage..lastPage.
struct DemoFirmware
{
    DeviceType model = DeviceType::tocca2;
    juce::String version;
    std::uint32_t firstPage = 4;
    std::uint32_t lastPage = 19;
};

// A few versions per model: older and newer releases, one beta and one alpha
// each, so that a device at 4.2 finds 4.3 as its update.
std::vector<DemoFirmware> defaultDemoFirmwares();

// Packs each firmware into "<id>-<version>-<sha256>.fw" in the folder (made
// when missing). Returns the files written; empty when any of them failed.
juce::Array<juce::File> writeDemoRepository(const juce::File& folder,
                                            const std::vector<DemoFirmware>& firmwares = defaultDemoFirmwares());
} // namespace Varnel::Server
