#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// The desktop's browser and clipboard. The application opens pages and copies
// addresses only through this, so tests can see what was opened or copied
// without a browser.
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    // Results are ignored by every caller: a failure is not reported.
    virtual void openInBrowser(const juce::URL& address) = 0;
    virtual void copyToClipboard(const juce::String& text) = 0;
};

// The real desktop.
DesktopServices& systemDesktopServices();
} // namespace Varnel
