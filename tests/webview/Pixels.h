#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace QB::Test
{

// An embedded image decoded by JUCE's own readers, as premultiplied ARGB.
juce::Image decodeResource(const std::string& name);

// The component painted at the given size onto a transparent image.
juce::Image render(juce::Component& comp, int width, int height);

// The source shrunk by whole factors, each target pixel the plain average of the source pixels
// it covers: what an undistorted-per-axis stretch should look like.
juce::Image boxShrink(const juce::Image& source, int width, int height);

// Mean absolute difference over all premultiplied channels of all pixels (0..255).
double meanDifference(const juce::Image& a, const juce::Image& b);

// The smallest rectangle holding every pixel whose alpha exceeds the threshold.
juce::Rectangle<int> alphaBounds(const juce::Image& image, int threshold = 64);

bool isFullyTransparent(const juce::Image& image);

// Makes a test-only resource: none of the embedded files is an SVG. The registry keeps a stable
// entry for every name looked up; an unknown name's empty entry is filled in here.
void plantResource(const std::string& name, const std::string& bytes);

} // namespace QB::Test
