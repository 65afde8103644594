// The user's locale where JUCE reports it as codes (Windows, macOS).
#include "model/SystemLocale.h"

namespace Varnel
{
SystemLocale currentSystemLocale()
{
    return { juce::SystemStats::getUserRegion(), juce::SystemStats::getUserLanguage(),
             juce::SystemStats::getDisplayLanguage() };
}
} // namespace Varnel
