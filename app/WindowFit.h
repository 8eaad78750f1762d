#pragma once

#include <juce_graphics/juce_graphics.h>

namespace QB::GUI
{

// The main window's client bounds on a screen whose usable part is `workArea`, all in logical
// pixels: `preferred` in size when it fits with the frame around it, else the largest size of
// the same shape that does; placed where `client` is, moved just enough for the frame, title
// bar included, to lie inside the work area (top left wins when even that cannot be).
juce::Rectangle<int> fitWindow(juce::Rectangle<int> client, juce::BorderSize<int> frame,
                               juce::Rectangle<int> workArea, juce::Point<int> preferred);

} // namespace QB::GUI
