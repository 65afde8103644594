#include "app/AppLookAndFeel.h"

#include "update/DialogText.h"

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
