/*
 * Maps model codes and texts to DeviceType. Each name lookup normalises the type first, so a code
 * outside the enumerators reads as invalid rather than as an unnamed enum value.
 */
#include "model/DeviceType.h"

#include "model/WellFormedText.h"

namespace Varnel
{
DeviceType normalisedDeviceType(DeviceType type)
{
    return normalisedDeviceType(static_cast<std::int64_t>(type));
}

DeviceType normalisedDeviceType(std::int64_t code)
{
    // Compares at full 64-bit width, so a code such as 0x100000001 is not cut down to 1 and taken
    // for pendulo.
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

namespace
{
struct ModelNames
{
    DeviceType type;
    const char* name;
    const char* id;
};

constexpr ModelNames modelNames[] = {
    { DeviceType::pendulo, "Pendulo", "pendulo" },
    { DeviceType::tocca2, "Tocca II", "tocca2" },
    { DeviceType::invalid, "Invalid", "invalid" },
};

const ModelNames& namesOf(DeviceType type)
{
    // The normalised type is always pendulo, tocca2 or invalid, and all three are in the table, so
    // the loop finds its entry. The fallback below is the Invalid entry.
    const auto normalised = normalisedDeviceType(type);
    for (const auto& names : modelNames)
        if (names.type == normalised)
            return names;
    return modelNames[2];
}
} // namespace

juce::String deviceTypeName(DeviceType type)
{
    return namesOf(type).name;
}

juce::String deviceTypeId(DeviceType type)
{
    return namesOf(type).id;
}

DeviceType deviceTypeFromText(const juce::String& text)
{
    if (!isWellFormedText(text))
        return DeviceType::invalid;

    // " II" is replaced before lower-casing, so only the capital form of the
    // display name is read as "2".
    const auto word = text.trim().replace(" II", "2").toLowerCase();
    // For example, " Tocca II " trims to "Tocca II", becomes "Tocca2", then "tocca2". "TOCCA2"
    // also matches, but "tocca ii" stays as it is and is invalid.
    if (word == "pendulo")
        return DeviceType::pendulo;
    if (word == "tocca2")
        return DeviceType::tocca2;
    return DeviceType::invalid;
}
} // namespace Varnel
