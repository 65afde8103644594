#include "app/AppIcon.h"

#include <cstring>

namespace Varnel
{
// The packaged SVG, generated into the build tree from packaging/icons.
extern const char* const applicationIconSvg;

juce::Image applicationIcon(int size)
{
    const auto drawable = juce::Drawable::createFromImageData(applicationIconSvg, std::strlen(applicationIconSvg));
    if (drawable == nullptr)
        return {};
    juce::Image icon(juce::Image::ARGB, size, size, true);
    juce::Graphics g(icon);
    drawable->drawWithin(g, icon.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return icon;
}
} // namespace Varnel
