#include "model/DeviceType.h"

namespace Varnel
{
DeviceType normalisedDeviceType(DeviceType type)
{
    return normalisedDeviceType(static_cast<std::int64_t>(type));
}

DeviceType normalisedDeviceType(std::int64_t code)
{
    if (code == static_cast<std::int64_t>(DeviceType::pendulo))
        return DeviceType::pendulo;
    if (code == static_cast<std::int64_t>(DeviceType::tocca2))
        return DeviceType::tocca2;
    return DeviceType::invalid;
}

std::int32_t deviceTypeCode(DeviceType type)
{
    return static_cast<std::int32_t>(type);
}

juce::String deviceTypeName(DeviceType type)
{
    switch (normalisedDeviceType(type))
    {
    case DeviceType::pendulo: return "Pendulo";
    case DeviceType::tocca2: return "Tocca II";
    case DeviceType::invalid: break;
    }
    return "Invalid";
}

juce::String deviceTypeId(DeviceType type)
{
    switch (normalisedDeviceType(type))
    {
    case DeviceType::pendulo: return "pendulo";
    case DeviceType::tocca2: return "tocca2";
    case DeviceType::invalid: break;
    }
    return "invalid";
}

DeviceType deviceTypeFromText(const juce::String& text)
{
    // " II" is replaced before lower-casing, so only the capital form of the
    // display name is read as "2".
    const auto word = text.trim().replace(" II", "2").toLowerCase();
    if (word == "pendulo")
        return DeviceType::pendulo;
    if (word == "tocca2")
        return DeviceType::tocca2;
    return DeviceType::invalid;
}
} // namespace Varnel
