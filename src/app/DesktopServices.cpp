/*
 * Puts JUCE's browser launch and clipboard copy behind DesktopServices, as one shared instance
 * that systemDesktopServices hands out.
 */
#include "app/DesktopServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel
{
namespace
{
class SystemDesktopServices final : public DesktopServices
{
public:
    void openInBrowser(const juce::URL& address) override { address.launchInDefaultBrowser(); }
    void copyToClipboard(const juce::String& text) override { juce::SystemClipboard::copyTextToClipboard(text); }
};
} // namespace

DesktopServices& systemDesktopServices()
{
    // Built on the first call; every later call returns the same object.
    static SystemDesktopServices services;
    return services;
}
} // namespace Varnel
