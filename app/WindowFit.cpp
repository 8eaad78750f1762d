/*
 * Scales the preferred size down to the work area less the frame, keeping its shape, then clamps
 * the framed rectangle into the work area.
 */
#include "app/WindowFit.h"

#include <algorithm>
#include <cstdint>

namespace QB::GUI
{

juce::Rectangle<int> fitWindow(juce::Rectangle<int> client, juce::BorderSize<int> frame,
                               juce::Rectangle<int> workArea, juce::Point<int> preferred)
{
    const auto roomX = workArea.getWidth() - frame.getLeftAndRight();
    const auto roomY = workArea.getHeight() - frame.getTopAndBottom();
    // Whole numbers: a factor in floating point loses a pixel to rounding now and then.
    int width = preferred.x, height = preferred.y;
    // Compares shapes by cross-multiplying in 64 bits; true when width is the tighter limit.
    // Example: room 1000x700, preferred 1200x800: 1000*800 < 700*1200, so width 1000 and height
    // 1000*800/1200 = 666.
    if (std::int64_t(roomX) * preferred.y < std::int64_t(roomY) * preferred.x)
    {
        width = std::min(preferred.x, roomX);
        height = int(std::int64_t(width) * preferred.y / preferred.x);
    }
    else
    {
        height = std::min(preferred.y, roomY);
        width = int(std::int64_t(height) * preferred.x / preferred.y);
    }
    width = std::max(1, width);
    height = std::max(1, height);

    auto outer = frame.addedTo(client.withSize(width, height));
    outer.setX(std::max(workArea.getX(), std::min(outer.getX(), workArea.getRight() - outer.getWidth())));
    outer.setY(std::max(workArea.getY(), std::min(outer.getY(), workArea.getBottom() - outer.getHeight())));
    return frame.subtractedFrom(outer);
}

} // namespace QB::GUI
