// Where the main window opens and how large: the arithmetic on its own, case by case.
#include "app/WindowFit.h"

#include <gtest/gtest.h>

using QB::GUI::fitWindow;
using Box = juce::Rectangle<int>;

// Every expected box is the client area inside the frame; at scale 2 the 960x540 area leaves
// 956x506 after the 2+2 side and 30+4 top and bottom borders, and 1200x800's shape at height 506
// is 759 wide, kept at the frame's inner corner (2, 30).
TEST(WindowFit, SizeOfTheSameShapeAndFrameInsideTheWorkArea)
{
    const juce::Point<int> preferred { 1200, 800 };
    // BorderSize's order is top, left, bottom, right; off the bottom right, the client moves to
    // 1920-2-1200 = 718 across and 1080-4-800 = 276 down, so the frame's edges meet the area's.
    const juce::BorderSize<int> frame { 30, 2, 4, 2 }, none;
    struct Case { const char* name; Box client; juce::BorderSize<int> frame; Box area; Box expected; };
    const Case cases[] = {
        { "fits: stays where and as it is", { 100, 100, 1200, 800 }, frame, { 0, 0, 1920, 1080 }, { 100, 100, 1200, 800 } },
        { "scale 2 on 1920x1080: height-bound", { 2, 30, 1200, 800 }, frame, { 0, 0, 960, 540 }, { 2, 30, 759, 506 } },
        { "scale 1.5: height-bound", { 2, 30, 1200, 800 }, frame, { 0, 0, 1280, 720 }, { 2, 30, 1029, 686 } },
        { "a tall screen: width-bound", { 0, 0, 1200, 800 }, none, { 0, 0, 900, 1600 }, { 0, 0, 900, 600 } },
        { "off the bottom right: moved back", { 1000, 600, 1200, 800 }, frame, { 0, 0, 1920, 1080 }, { 718, 276, 1200, 800 } },
        { "title bar above the top: moved down", { 10, 5, 1200, 800 }, frame, { 0, 0, 1920, 1080 }, { 10, 30, 1200, 800 } },
        { "a panel at the top: kept below it", { 0, 0, 1200, 800 }, frame, { 0, 32, 1920, 1048 }, { 2, 62, 1200, 800 } },
        { "no room at all: one pixel at the corner", { 50, 50, 1200, 800 }, frame, { 0, 0, 3, 20 }, { 2, 30, 1, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitWindow(c.client, c.frame, c.area, preferred), c.expected) << c.name;
}
