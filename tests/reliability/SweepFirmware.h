#pragma once

#include "sim/device/FlashMemory.h"
#include "support/FirmwareFixtures.h"

#include <model/FirmwareImageRecords.h>

#include <vector>

namespace Varnel::Reliability
{
// One firmware the sweep's server publishes, as the device must hold it once
// it is installed.
struct PublishedFirmware
{
    FirmwareVersion version;
    std::array<std::uint32_t, 4> iv{};
    std::vector<FirmwarePageRecord> records;
};

// A firmware repository of one model for the sweep: the device's own version
// 4.2 and the update 4.3 with the page count under test, in a temporary
// folder that goes with the object.
class SweepRepository
{
public:
    SweepRepository(DeviceType model, int updatePageCount);

    // False when the files could not be written or read back; error() says why.
    bool isReady() const { return problem.isEmpty(); }
    const juce::String& error() const { return problem; }

    const juce::File& folder() const { return temporary.folder(); }
    DeviceType model() const { return deviceModel; }
    const std::vector<PublishedFirmware>& firmwares() const { return published; }

    // The published firmware with this version number, if any.
    const PublishedFirmware* find(std::uint16_t versionNumber) const;

private:
    void readBack(const juce::File& file);

    Testing::ScopedTempFolder temporary;
    DeviceType deviceModel;
    std::vector<PublishedFirmware> published;
    juce::String problem;
};

// Empty when the flash holds exactly this firmware: its IV, every page of
// the image with its data and its bit-31 flag, and every other page of the
// firmware area erased. Otherwise the first difference, for a report.
juce::String flashMismatch(const Sim::FlashMemory& flash, const PublishedFirmware& firmware);
} // namespace Varnel::Reliability
