#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's own look, made usable from the keyboard: the button with the
// keyboard focus wears a ring, and the buttons of every message box are
// pressed from the keyboard only deliberately. Enter and Space press the
// focused button, Escape the last one ("Close" or "Cancel"), letters none;
// a button that starts a downgrade never has the focus when a box opens.
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType, int numButtons,
                                         juce::Component* associatedComponent) override;

    // JUCE's box, with its icon wholly inside the box beside the text
    // instead of cut off at the top-left corner.
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;

    // The bar as JUCE draws it, with its text in black or white, whichever
    // reads better on both the filled and the unfilled part (JUCE's own
    // choice can fall below a contrast of 3 : 1 on one of them).
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // Enter and Space press the button they reach while it has the focus.
    static juce::KeyListener& focusedButtonKeys();
};
