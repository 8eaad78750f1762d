/*
 * Checks that the embedded PNGs decode at their expected sizes and looks, then that ImageComp and
 * ImageButton draw them stretched to fill any area. Each rendered component is compared with
 * QB::Test::boxShrink of the decoded source. The comparison allows a mean channel difference under
 * 6 and opaque-shape edges within one pixel. Missing or undecodable names must paint nothing, and
 * the component must ignore mouse clicks.
 */
#include "Pixels.h"
#include "webview/ImageButton.h"
#include "webview/ImageComp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

// The four 60 x 60 icons; every stretch size used for them below divides 60 evenly, as boxShrink
// requires.
const char* const buttonNames[] = { "back-button.png", "forward-button.png", "refresh-button.png", "force-button.png" };

TEST(EmbeddedImages, DecodeWithJuceAtTheirSizes)
{
    const auto splash = QB::Test::decodeResource("Quibbet Splash Screen.png");
    ASSERT_TRUE(splash.isValid());
    EXPECT_EQ(splash.getBounds(), juce::Rectangle<int>(3000, 1800));
    // The edges are the container's background colour, so the splash merges with it.
    for (auto corner : { juce::Point<int>(0, 0), { 2999, 0 }, { 0, 1799 }, { 2999, 1799 } })
        EXPECT_EQ(splash.getPixelAt(corner.x, corner.y).getARGB(), 0xFF0E0E11u);

    for (auto* name : buttonNames)
    {
        SCOPED_TRACE(name);
        const auto icon = QB::Test::decodeResource(name);
        ASSERT_TRUE(icon.isValid());
        EXPECT_EQ(icon.getBounds(), juce::Rectangle<int>(60, 60));
        EXPECT_TRUE(icon.hasAlphaChannel());
        // A light glyph on a transparent ground, clear of the edges.
        EXPECT_EQ(icon.getPixelAt(0, 0).getAlpha(), 0);
        // The default alpha threshold of 64 ignores faint antialiasing, and the box must keep a
        // two-pixel margin (columns and rows 2 to 57).
        const auto glyph = QB::Test::alphaBounds(icon);
        EXPECT_TRUE(juce::Rectangle<int>(2, 2, 56, 56).contains(glyph)) << glyph.toString();
        EXPECT_GT(glyph.getWidth(), 25);
        EXPECT_GT(glyph.getHeight(), 25);
        // Counting fully opaque pixels, each of which must be bright, ensures a substantial light
        // glyph and not just a faint outline.
        int solid = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if (const auto c = icon.getPixelAt(x, y); c.getAlpha() == 255)
                {
                    ++solid;
                    EXPECT_GT(c.getBrightness(), 0.85f);
                }
        EXPECT_GT(solid, 100);
    }
}

struct StretchCase
{
    const char* name;
    bool asButton;
    int width, height;
};

// A no-op click callback is enough, so one case list covers both the plain image and the path
// through the button.
std::unique_ptr<juce::Component> makeComp(const StretchCase& c)
{
    if (c.asButton)
        return std::make_unique<QB::GUI::ImageButton>(c.name, [] {});
    return std::make_unique<QB::GUI::ImageComp>(c.name);
}

TEST(ImageComp, StretchesTheImageOverTheWholeAreaPerAxis)
{
    // Each size divides its source by whole factors: 3000/1000 and 1800/600 are both 3, while 1000
    // x 300 uses 3 across and 6 down. A distorted shrink is therefore expected, not a letterboxed
    // one.
    const StretchCase cases[] = {
        { "back-button.png", false, 30, 30 },       // navigation bar size
        { "refresh-button.png", true, 30, 30 },     // through DynamicImage and the button
        { "force-button.png", false, 60, 20 },      // squashed, not letterboxed
        { "Quibbet Splash Screen.png", false, 1000, 600 }, // the splash slot: a third, undistorted
        { "Quibbet Splash Screen.png", false, 1000, 300 },
        { "Quibbet Splash Screen.png", false, 500, 600 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.name) + " " + juce::String(c.width) + "x" + juce::String(c.height)
                     + (c.asButton ? " button" : ""));
        auto comp = makeComp(c);
        const auto drawn = QB::Test::render(*comp, c.width, c.height);
        const auto expected = QB::Test::boxShrink(QB::Test::decodeResource(c.name), c.width, c.height);

        // On a 0 to 255 scale, a mean below 6 allows for the renderer's resampling differing from
        // a plain box average.
        EXPECT_LT(QB::Test::meanDifference(drawn, expected), 6.0);
        const auto drawnShape = QB::Test::alphaBounds(drawn), expectedShape = QB::Test::alphaBounds(expected);
        // Edge checks catch offsets or letterbox bars that a small mean difference could still
        // hide.
        EXPECT_LE(std::abs(drawnShape.getX() - expectedShape.getX()), 1) << drawnShape.toString();
        EXPECT_LE(std::abs(drawnShape.getY() - expectedShape.getY()), 1) << drawnShape.toString();
        EXPECT_LE(std::abs(drawnShape.getRight() - expectedShape.getRight()), 1) << drawnShape.toString();
        EXPECT_LE(std::abs(drawnShape.getBottom() - expectedShape.getBottom()), 1) << drawnShape.toString();
    }
}

TEST(ImageComp, PaintsNothingForMissingOrUndecodableResources)
{
    // Unknown names, identifiers in place of file names, and bytes that are no image.
    for (auto* name : { "missing.png", "backbutton_png", "no-internet-page.html", "" })
    {
        SCOPED_TRACE(name);
        QB::GUI::ImageComp comp(name);
        // render gives a snapshot at the requested size, so transparency here means no pixel has
        // any alpha.
        EXPECT_TRUE(QB::Test::isFullyTransparent(QB::Test::render(comp, 40, 40)));
    }
}

TEST(ImageComp, NeverTakesMouseClicks)
{
    QB::GUI::ImageComp comp("Quibbet Splash Screen.png");
    bool self = true, children = true;
    // Both flags are initialised true, so the test fails unless the call actually clears them.
    comp.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

} // namespace
