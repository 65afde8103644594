// What the application's look draws over JUCE's: the percentage on the
// progress window's bar, readable on both of the bar's colours (at least
// 4.5 : 1 against each, as painted), and a message box's icon whole inside
// the box.
#include "app/AppLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
double channelLuminance(juce::uint8 value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(juce::Colour colour)
{
    return 0.2126 * channelLuminance(colour.getRed()) + 0.7152 * channelLuminance(colour.getGreen())
           + 0.0722 * channelLuminance(colour.getBlue());
}

double contrast(juce::Colour a, juce::Colour b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The strongest contrast any pixel of the area has with the bar's colour
// there: the text's own colour, where its strokes are solid.
double textContrastIn(const juce::Image& image, juce::Rectangle<int> area, juce::Colour barColour)
{
    double strongest = 1.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            strongest = std::max(strongest, contrast(image.getPixelAt(x, y), barColour));
    return strongest;
}
} // namespace

TEST(ProgressBarText, ReadsOnBothColoursOfTheBar)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    AppLookAndFeel lookAndFeel;
    const juce::Colour unfilled(0xFF90A0B0);
    const juce::Colour filled(0xFFFFFFFF);
    double progress = 0.5;
    juce::ProgressBar bar(progress);
    bar.setLookAndFeel(&lookAndFeel);
    bar.setColour(juce::ProgressBar::backgroundColourId, unfilled);
    bar.setColour(juce::ProgressBar::foregroundColourId, filled);
    bar.setSize(400, 24);

    // The text of 50 %, centred, has strokes on the filled half and on the
    // unfilled half.
    juce::Image image(juce::Image::RGB, bar.getWidth(), bar.getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::grey);
        lookAndFeel.drawProgressBar(g, bar, bar.getWidth(), bar.getHeight(), progress, "50%");
    }
    const auto textArea = juce::Rectangle<int>(150, 4, 100, 16);
    EXPECT_GE(textContrastIn(image, textArea.withRight(198), filled), 4.5);
    EXPECT_GE(textContrastIn(image, textArea.withLeft(202), unfilled), 4.5);
    bar.setLookAndFeel(nullptr);
}

TEST(MessageBoxIcon, LiesWhollyInsideTheBox)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    AppLookAndFeel lookAndFeel;
    for (const auto icon : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon })
    {
        juce::AlertWindow box("No device connected", "No Varnel device detected over USB.", icon);
        box.setLookAndFeel(&lookAndFeel);
        box.addButton("Close", 0);
        box.setSize(472, 264);
        const auto image = box.createComponentSnapshot(box.getLocalBounds());
        const auto background = box.findColour(juce::AlertWindow::backgroundColourId);

        // Just inside the outline, along the top and the left edge: the box's
        // own colour only, so nothing is cut off there.
        int iconPixelsAtTheEdges = 0;
        for (int x = 4; x < 120; ++x)
            iconPixelsAtTheEdges += image.getPixelAt(x, 3) != background;
        for (int y = 4; y < 120; ++y)
            iconPixelsAtTheEdges += image.getPixelAt(3, y) != background;
        EXPECT_EQ(iconPixelsAtTheEdges, 0);

        // The icon itself is there, left of the text.
        int iconPixels = 0;
        for (int y = 20; y < 80; ++y)
            for (int x = 10; x < 72; ++x)
                iconPixels += image.getPixelAt(x, y) != background;
        EXPECT_GT(iconPixels, 200);
        box.setLookAndFeel(nullptr);
    }
}
