#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace Varnel
{
// The code of a device model. Any 32-bit value can arrive from a device or a
// file; only 1 and 16 name a model.
enum class DeviceType : std::int32_t
{
    invalid = 0,
    pendulo = 1,
    tocca2 = 16,
};

// Every model there is, in code order.
inline constexpr std::array<DeviceType, 2> deviceModels{ DeviceType::pendulo, DeviceType::tocca2 };

// The value as it is stored or handed out: every code other than 1 and 16
// becomes 0.
DeviceType normalisedDeviceType(DeviceType type);
DeviceType normalisedDeviceType(std::int64_t code);

std::int32_t deviceTypeCode(DeviceType type);

// Display name shown to the user: "Pendulo", "Tocca II" or "Invalid".
juce::String deviceTypeName(DeviceType type);

// Identifier used in file names and download paths: "pendulo", "tocca2" or
// "invalid".
juce::String deviceTypeId(DeviceType type);

// Reads a model from a display name or an identifier; DeviceType::invalid when
// the text names none.
DeviceType deviceTypeFromText(const juce::String& text);
} // namespace Varnel
