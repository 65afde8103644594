#pragma once

#include "app/DesktopServices.h"

namespace Varnel::Testing
{
// The desktop of a test: remembers what the application opened in the
// browser and put on the clipboard instead of doing it.
class RecordingDesktop final : public DesktopServices
{
public:
    void openInBrowser(const juce::URL& address) override { opened.add(address.toString(true)); }
    void copyToClipboard(const juce::String& text) override { copied.add(text); }

    juce::StringArray opened;
    juce::StringArray copied;
};
} // namespace Varnel::Testing
