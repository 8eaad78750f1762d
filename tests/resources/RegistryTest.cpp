/*
 * Checks QB::getResource against the files in QB_RESOURCES_DIR. It tests exact bytes and a pointer
 * that stays stable across lookups. It also tests that any unknown name gets the same empty entry
 * each time, and that every image is an 8-bit RGBA PNG of its expected size.
 */
#include "resources/Resources.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

namespace
{

const char* const embeddedNames[] = {
    "Quibbet Splash Screen.png", "no-internet-page.html", "back-button.png",
    "forward-button.png",        "refresh-button.png",    "force-button.png",
};

juce::MemoryBlock sourceFile(const char* name)
{
    juce::MemoryBlock bytes;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in one that returns a value.
    EXPECT_TRUE(juce::File(QB_RESOURCES_DIR).getChildFile(name).loadFileAsData(bytes)) << name;
    return bytes;
}

TEST(ResourceRegistry, EachFileNameGivesExactlyThatFilesBytes)
{
    for (auto* name : embeddedNames)
    {
        SCOPED_TRACE(name);
        const auto& entry = QB::getResource(name);
        const auto expected = sourceFile(name);
        ASSERT_NE(entry.data, nullptr);
        // Sizes must agree before memcmp, so the comparison stays inside both buffers.
        ASSERT_EQ((size_t) entry.size, expected.getSize());
        EXPECT_EQ(std::memcmp(entry.data, expected.getData(), expected.getSize()), 0);
        // Static data: looking it up again hands out the same bytes, never a copy.
        EXPECT_EQ(QB::getResource(name).data, entry.data);
    }
}

TEST(ResourceRegistry, UnknownNamesGetOneStableEmptyEntry)
{
    // Identifiers are not file names; near misses and the empty name are unknown too.
    for (auto* name : { "backbutton_png", "nointernetpage_html", "Quibbet_Splash_Screen_png",
                        "Back-Button.png", "back-button.png ", "back-button", "", "missing.svg" })
    {
        SCOPED_TRACE(name);
        const auto& first = QB::getResource(name);
        EXPECT_EQ(first.size, 0);
        EXPECT_EQ(first.data, nullptr);
        const auto& second = QB::getResource(name);
        // Repeated lookups of an unknown name hand back the same object, not a fresh empty one.
        EXPECT_EQ(&second, &first);
        EXPECT_EQ(second.size, 0);
    }

    // Unknown look-ups insert entries; the embedded ones must stay as they were.
    EXPECT_EQ((size_t) QB::getResource("back-button.png").size, sourceFile("back-button.png").getSize());
}

struct PngHeader
{
    uint32_t width, height;
    uint8_t bitDepth, colourType;
};

// Reads the IHDR chunk at fixed offsets: the 8-byte signature, a 4-byte length, "IHDR" at 12,
// width at 16, height at 20, bit depth at 24 and colour type at 25. The minimum of 33 bytes is 8 +
// 4 + 4 + 13 + 4.
PngHeader readPngHeader(const QB::Resource& entry)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    EXPECT_GE(entry.size, 33);
    EXPECT_EQ(std::memcmp(entry.data, signature, sizeof(signature)), 0);
    EXPECT_EQ(std::memcmp(entry.data + 12, "IHDR", 4), 0);
    auto* p = reinterpret_cast<const unsigned char*>(entry.data);
    // Big-endian, as PNG stores it: the bytes 00 00 0B B8 give 3000.
    auto be32 = [p](int at) { return (uint32_t) p[at] << 24 | (uint32_t) p[at + 1] << 16 | (uint32_t) p[at + 2] << 8 | p[at + 3]; };
    return { be32(16), be32(20), p[24], p[25] };
}

TEST(ResourceRegistry, ImagesAreEightBitRgbaPngsOfTheirSizes)
{
    const struct { const char* name; uint32_t width, height; } cases[] = {
        { "Quibbet Splash Screen.png", 3000, 1800 },
        { "back-button.png", 60, 60 },
        { "forward-button.png", 60, 60 },
        { "refresh-button.png", 60, 60 },
        { "force-button.png", 60, 60 },
        { "quibbet-128.png", 128, 128 }, // the window icon
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto header = readPngHeader(QB::getResource(c.name));
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, 6); // truecolour with alpha
    }
}

} // namespace
