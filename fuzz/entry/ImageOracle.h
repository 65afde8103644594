#pragma once

#include <model/FirmwareListEntry.h>
#include <model/FirmwareLoadResult.h>

namespace Varnel::Fuzz
{
// The verdict the file format's rules give for an image checked against an
// entry, for a catalogue of the given model. Written apart from the
// catalogue's verification, step by step as the format is laid down, so that
// the fuzzers can compare the two.
FirmwareLoadResult referenceImageVerdict(const juce::MemoryBlock& image, const FirmwareListEntry& entry,
                                         DeviceType catalogueModel);
} // namespace Varnel::Fuzz
