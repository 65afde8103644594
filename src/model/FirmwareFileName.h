#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareListEntry.h"

namespace Varnel
{
// The name rule of a stored firmware file: <device>-<version>-<sha256>.fw.
// The name is divided at its first "-" (model before it) and its last "-"
// (digest after it).
struct FirmwareFileNameParts
{
    DeviceType model = DeviceType::invalid;
    FirmwareListEntry entry;
};

// Reads the model and the version/digest entry from a name without its
// extension. False when the model is unknown or the rest breaks the rule;
// the parts read so far are left in the result.
bool parseFirmwareNameStem(const juce::String& nameWithoutExtension, FirmwareFileNameParts& parts);

// The offline update's check of a chosen file: it must exist as a file, end in
// ".fw" exactly and follow the name rule. The content is not read.
bool parseFirmwareFileName(const juce::File& file, DeviceType& model, FirmwareVersion& version);

// "<id>-<version>-<sha256>.fw", the name under which a firmware is stored.
juce::String firmwareFileName(DeviceType model, const FirmwareVersion& version, const juce::String& sha256);
} // namespace Varnel
