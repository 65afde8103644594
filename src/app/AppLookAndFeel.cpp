#include "app/AppLookAndFeel.h"

#include "update/DialogText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float focusRingThickness = 2.0f;
constexpr float focusRingInset = 2.5f;
constexpr float focusRingCorner = 4.0f;

class FocusedButtonKeys final : public juce::KeyListener
{
public:
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override
    {
        if (!key.isKeyCode(juce::KeyPress::returnKey) && !key.isKeyCode(juce::KeyPress::spaceKey))
            return false;
        auto* button = dynamic_cast<juce::Button*>(origin);
        if (button == nullptr || !button->hasKeyboardFocus(false) || !button->isEnabled())
            return false;
        button->triggerClick();
        return true;
    }
};

std::vector<juce::TextButton*> buttonsOf(juce::AlertWindow& window)
{
    std::vector<juce::TextButton*> buttons;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            buttons.push_back(button);
    return buttons;
}

// Relative luminance as the WCAG contrast ratio uses it.
double relativeLuminance(juce::Colour colour)
{
    const auto channel = [](juce::uint8 value)
    {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.getRed()) + 0.7152 * channel(colour.getGreen()) + 0.0722 * channel(colour.getBlue());
}

double contrastRatio(juce::Colour a, juce::Colour b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Black or white, whichever has the higher contrast with the less
// contrasting of the two colours.
juce::Colour textColourOn(juce::Colour first, juce::Colour second)
{
    const auto worst = [&](juce::Colour text)
    { return std::min(contrastRatio(text, first), contrastRatio(text, second)); };
    return worst(juce::Colours::black) >= worst(juce::Colours::white) ? juce::Colours::black : juce::Colours::white;
}

// The buttons of a box, left to right, answer the keyboard as described
// above. The focus order is a rotation of that order, so Tab still walks
// through them left to right and round again; it only starts elsewhere.
void makeKeyboardSafe(juce::AlertWindow& window)
{
    const auto buttons = buttonsOf(window);
    if (buttons.empty())
        return;
    const int count = static_cast<int>(buttons.size());
    const bool firstStartsDowngrade = buttons.front()->getButtonText().startsWith(Varnel::downgradeButtonPrefix);
    const int firstFocused = firstStartsDowngrade ? count - 1 : 0;

    for (int i = 0; i < count; ++i)
    {
        auto* button = buttons[static_cast<std::size_t>(i)];
        button->clearShortcuts();
        button->setExplicitFocusOrder((i - firstFocused + count) % count + 1);
        button->addKeyListener(&AppLookAndFeel::focusedButtonKeys());
    }
    buttons.back()->addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
}
} // namespace

void AppLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                                     const juce::String& textToShow)
{
    // A square bar is JUCE's spinning circle, whose text stays JUCE's.
    if (width == height || textToShow.isEmpty())
    {
        LookAndFeel_V4::drawProgressBar(g, bar, width, height, progress, textToShow);
        return;
    }
    LookAndFeel_V4::drawProgressBar(g, bar, width, height, progress, {});
    g.setColour(textColourOn(bar.findColour(juce::ProgressBar::backgroundColourId),
                             bar.findColour(juce::ProgressBar::foregroundColourId)));
    g.setFont(static_cast<float>(height) * 0.6f);
    g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

juce::KeyListener& AppLookAndFeel::focusedButtonKeys()
{
    static FocusedButtonKeys keys;
    return keys;
}

void AppLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    LookAndFeel_V4::drawButtonBackground(g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                         shouldDrawButtonAsDown);
    if (!button.hasKeyboardFocus(false))
        return;
    g.setColour(getCurrentColourScheme().getUIColour(juce::LookAndFeel_V4::ColourScheme::UIColour::defaultFill));
    g.drawRoundedRectangle(button.getLocalBounds().toFloat().reduced(focusRingInset), focusRingCorner,
                           focusRingThickness);
}

juce::AlertWindow* AppLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                     const juce::String& button1, const juce::String& button2,
                                                     const juce::String& button3, juce::MessageBoxIconType iconType,
                                                     int numButtons, juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                     associatedComponent);
    if (window != nullptr)
        makeKeyboardSafe(*window);
    return window;
}
