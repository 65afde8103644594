#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace Varnel
{
// A firmware version held as a packed 16-bit number (bits 0-6 minor, 7-13
// major, 14-15 kind: 0 release, 1 beta, 2 alpha, 3 none) together with its
// text form and pre-release flags. 0xFFFF is the invalid version.
//
// The text and flags always follow the number: copying a record regenerates
// them from the source's number.
struct FirmwareVersion
{
    static constexpr std::uint16_t invalidNumber = 0xFFFF;
    static constexpr const char* invalidText = "Invalid firmware";

    std::uint16_t number = invalidNumber;
    juce::String text = invalidText;
    bool isBeta = false;
    bool isAlpha = false;

    FirmwareVersion() = default;
    FirmwareVersion(const FirmwareVersion& other);
    FirmwareVersion& operator=(const FirmwareVersion& other);

    static juce::String numberToText(std::uint16_t number);

    // Lenient parse: 0xFFFF when the text holds no version. Integer parts are
    // read as the C library's decimal conversion reads them.
    static std::uint16_t textToNumber(const juce::String& text);

    // False (record unchanged) for a number whose text does not parse back to
    // it, which is every number of kind 3 except 0xFFFF itself.
    bool setFromNumber(std::uint16_t newNumber);

    // True exactly for the canonical text of a valid number after trimming
    // and lower-casing; on false the record keeps its previous values.
    bool setFromText(const juce::String& newText);

    // Strict order on the numbers alone.
    bool isNewerThan(const FirmwareVersion& other) const;

    bool isValid() const { return number != invalidNumber; }

private:
    void assign(std::uint16_t newNumber, const juce::String& newText);
};
} // namespace Varnel
