#include "app/DisplayAvailability.h"

namespace Varnel
{
// A Windows desktop session always has its display.
juce::String displayUnavailableReason()
{
    return {};
}
} // namespace Varnel
