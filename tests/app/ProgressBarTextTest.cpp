// The percentage on the progress window's bar is readable on both of the
// bar's colours: at least 4.5 : 1 against each, as painted.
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
