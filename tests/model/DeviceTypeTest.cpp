/*
 * Tests the DeviceType mappings: code to display name and identifier, text to type, and
 * normalisation of stored numbers. Of the codes tried, only 1 and 16 are valid; 0, 5, -1 and 17
 * fall back to invalid.
 */
#include <model/DeviceType.h>

#include <gtest/gtest.h>

using namespace Varnel;

TEST(DeviceType, NamesAndIdentifiersFollowTheCode)
{
    struct Case
    {
        std::int32_t code;
        const char* name;
        const char* id;
    };
    // Codes that are not enumerators are cast in, to check that unknown values give Invalid.
    for (const auto& c :
         { Case{ 1, "Pendulo", "pendulo" }, Case{ 16, "Tocca II", "tocca2" }, Case{ 0, "Invalid", "invalid" },
           Case{ 5, "Invalid", "invalid" }, Case{ -1, "Invalid", "invalid" } })
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(deviceTypeName(static_cast<DeviceType>(c.code)), c.name);
        EXPECT_EQ(deviceTypeId(static_cast<DeviceType>(c.code)), c.id);
    }
}

TEST(DeviceType, FromTextReadsNamesAndIdentifiers)
{
    struct Case
    {
        const char* text;
        DeviceType expected;
    };
    // Surrounding whitespace is trimmed, and "TOCCA II" matches while "tocca ii" does not. A near
    // name such as "pendulo2" and empty text give invalid.
    for (const auto& c : { Case{ "tocca2", DeviceType::tocca2 }, Case{ "Tocca II", DeviceType::tocca2 },
                           Case{ "TOCCA II", DeviceType::tocca2 }, Case{ "pendulo", DeviceType::pendulo },
                           Case{ "  Pendulo \t", DeviceType::pendulo }, Case{ "tocca ii", DeviceType::invalid },
                           Case{ "pendulo2", DeviceType::invalid }, Case{ "", DeviceType::invalid },
                           Case{ "firmware", DeviceType::invalid } })
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(deviceTypeFromText(c.text), c.expected);
    }
}

TEST(DeviceType, StoredValuesAreNormalised)
{
    // Both the 64-bit overload and the DeviceType overload map unknown values to invalid.
    EXPECT_EQ(normalisedDeviceType(std::int64_t{ 16 }), DeviceType::tocca2);
    EXPECT_EQ(normalisedDeviceType(std::int64_t{ 1 }), DeviceType::pendulo);
    EXPECT_EQ(normalisedDeviceType(std::int64_t{ 17 }), DeviceType::invalid);
    EXPECT_EQ(normalisedDeviceType(static_cast<DeviceType>(5)), DeviceType::invalid);
}
