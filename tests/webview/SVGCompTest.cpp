/*
 * Checks SVGComp and DynamicImage against SVG documents planted into the resource registry once
 * per suite. The tests verify that the document fills the area on each axis, using the red/blue
 * boundary. Missing, non-XML, non-SVG and PNG inputs must paint nothing. DynamicImage must pick
 * SVGComp or ImageComp by the name's ending, placing it inside a slot child that fills the holder.
 */
#include "Pixels.h"
#include "webview/DynamicImage.h"
#include "webview/ImageComp.h"
#include "webview/SVGComp.h"

#include <gtest/gtest.h>

namespace
{

// Left half red, right half blue, in a 100 x 50 document.
const char* const twoHalves = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" viewBox="0 0 100 50">
  <rect x="0" y="0" width="50" height="50" fill="#ff0000"/>
  <rect x="50" y="0" width="50" height="50" fill="#0000ff"/>
</svg>)";

struct SVGCompTest : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // Planted under two casings so the kind check below can show the extension match ignores
        // case.
        QB::Test::plantResource("halves.svg", twoHalves);
        QB::Test::plantResource("halves.SVG", twoHalves);
        // Neither XML nor SVG; the next entry is markup but not an SVG document.
        QB::Test::plantResource("not-xml.svg", "\x89PNG this is no XML <<<");
        QB::Test::plantResource("html.svg", "<html><body>hello</body></html>");
    }
};

TEST_F(SVGCompTest, StretchesTheDocumentOverTheWholeAreaPerAxis)
{
    // Same aspect ratio, a tall distortion and the native size.
    for (auto size : { juce::Point<int>(200, 100), { 40, 120 }, { 100, 50 } })
    {
        SCOPED_TRACE(size.toString());
        QB::GUI::SVGComp comp("halves.svg");
        const auto img = QB::Test::render(comp, size.x, size.y);
        // Fully covered (the far edges may be a hair short of opaque: float rounding), with the
        // colour boundary in the middle whatever the aspect ratio.
        EXPECT_EQ(QB::Test::alphaBounds(img, 250), img.getBounds());
        const int w = size.x, h = size.y;
        // Row h - 2 stays clear of the last row, which may be slightly short of opaque.
        for (auto y : { 0, h / 2, h - 2 })
        {
            EXPECT_EQ(img.getPixelAt(0, y).getARGB(), 0xFFFF0000u);
            // Sampling two pixels either side of the middle avoids the antialiased seam: at width
            // 40, column 18 is red and 21 is blue.
            EXPECT_EQ(img.getPixelAt(w / 2 - 2, y).getARGB(), 0xFFFF0000u);
            EXPECT_EQ(img.getPixelAt(w / 2 + 1, y).getARGB(), 0xFF0000FFu);
            EXPECT_EQ(img.getPixelAt(w - 2, y).getARGB(), 0xFF0000FFu);
        }
    }
}

TEST_F(SVGCompTest, PaintsNothingWithoutAnSvgDocument)
{
    for (auto* name : { "missing.svg", "not-xml.svg", "html.svg", "back-button.png" })
    {
        SCOPED_TRACE(name);
        QB::GUI::SVGComp comp(name);
        EXPECT_TRUE(QB::Test::isFullyTransparent(QB::Test::render(comp, 50, 30)));
    }
}

TEST_F(SVGCompTest, DynamicImageChoosesTheKindByTheNamesEnding)
{
    // The cases show that only the last three letters count, in any case: "iconsvg" and "svg" are
    // vectors, but ".svgz" and ".svg.png" are not.
    const struct { const char* name; bool vector; } cases[] = {
        { "halves.svg", true }, { "halves.SVG", true }, { "icon.Svg", true }, { "iconsvg", true },
        { "svg", true }, { "icon.svgz", false }, { "icon.svg.png", false }, { "back-button.png", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QB::GUI::DynamicImage image(c.name);
        image.setSize(80, 40);
        // The chosen component sits one level down, inside the holder's single slot child.
        ASSERT_EQ(image.getNumChildComponents(), 1);
        auto* slot = image.getChildComponent(0);
        ASSERT_EQ(slot->getNumChildComponents(), 1);
        auto* shown = slot->getChildComponent(0);
        EXPECT_EQ(dynamic_cast<QB::GUI::SVGComp*>(shown) != nullptr, c.vector);
        EXPECT_EQ(dynamic_cast<QB::GUI::ImageComp*>(shown) != nullptr, !c.vector);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->getBounds(), juce::Rectangle<int>(80, 40));
    }

    // The vector picture is really drawn through the holder.
    QB::GUI::DynamicImage image("halves.SVG");
    // The 100 x 50 document stretched to 60 x 60 puts the seam at x = 30, so x 10 is red and x 50
    // is blue.
    const auto img = QB::Test::render(image, 60, 60);
    EXPECT_EQ(img.getPixelAt(10, 30).getARGB(), 0xFFFF0000u);
    EXPECT_EQ(img.getPixelAt(50, 30).getARGB(), 0xFF0000FFu);
}

} // namespace
