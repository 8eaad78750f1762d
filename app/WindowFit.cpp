#include "app/WindowFit.h"

#include <algorithm>
#include <cmath>

namespace QB::GUI
{

juce::Rectangle<int> fitWindow(juce::Rectangle<int> client, juce::BorderSize<int> frame,
                               juce::Rectangle<int> workArea, juce::Point<int> preferred)
{
    const auto roomX = workArea.getWidth() - frame.getLeftAndRight();
    const auto roomY = workArea.getHeight() - frame.getTopAndBottom();
    const auto factor = std::min({ 1.0, double(roomX) / preferred.x, double(roomY) / preferred.y });
    const auto width = std::max(1, int(std::floor(preferred.x * factor)));
    const auto height = std::max(1, int(std::floor(preferred.y * factor)));

    auto outer = frame.addedTo(client.withSize(width, height));
    outer.setX(std::max(workArea.getX(), std::min(outer.getX(), workArea.getRight() - outer.getWidth())));
    outer.setY(std::max(workArea.getY(), std::min(outer.getY(), workArea.getBottom() - outer.getHeight())));
    return frame.subtractedFrom(outer);
}

} // namespace QB::GUI
