#include "app/AppLookAndFeel.h"

#include "update/DialogText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float focusRingThickness = 2.0f;
constexpr float focusRingInset = 2.5f;
constexpr float focusRingCorner = 4.0f;
// A message box's icon sits in the column left of its text, whose left
// edge (80) and top (30) are JUCE's.
constexpr int alertIconColumnWidth = 80;
constexpr int alertTextTop = 30;
const juce::Rectangle<int> alertIconArea(14, 24, 54, 54);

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

// JUCE's warning triangle or info circle with its sign, drawn within the
// area.
void drawAlertIcon(juce::Graphics& g, juce::MessageBoxIconType type, juce::Rectangle<float> area)
{
    juce::Path icon;
    const bool warning = type == juce::MessageBoxIconType::WarningIcon;
    if (warning)
        icon = [&]
        {
            juce::Path triangle;
            triangle.addTriangle(area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                                 area.getBottom());
            return triangle.createPathWithRoundedCorners(5.0f);
        }();
    else
        icon.addEllipse(area);
    const char sign = warning ? '!' : (type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?');

    juce::GlyphArrangement glyphs;
    glyphs.addFittedText({ area.getHeight() * 0.9f, juce::Font::bold }, juce::String::charToString(sign), area.getX(),
                         area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred, false);
    glyphs.createPath(icon);
    icon.setUsingNonZeroWinding(false);
    g.setColour(warning ? juce::Colour(0x66ff2a00) : juce::Colour(0xff00b0b9).withAlpha(0.4f));
    g.fillPath(icon);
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
    // Escape answers as the last button (whose result is 0) through the
    // box's own Escape handling, on the key press itself. A button shortcut
    // would take the press and click only when it sees the key go up, which
    // it never does when the window loses the keyboard in between (a window
    // manager settling the focus of a box that has just opened).
    window.setEscapeKeyCancels(true);
}
} // namespace

void AppLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                  juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    // The text starts where JUCE starts it, right of the icon's column.
    int iconColumn = 0;
    if (const auto type = alert.getAlertType(); type != juce::MessageBoxIconType::NoIcon)
    {
        drawAlertIcon(g, type, alertIconArea.toFloat());
        iconColumn = alertIconColumnWidth;
    }
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds(bounds.getX() + iconColumn, alertTextTop, bounds.getWidth(),
                                          bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw(g, textBounds.toFloat());
}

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
