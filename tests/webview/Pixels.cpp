/*
 * Image helpers for the GUI tests. They decode embedded resources and snapshot components into
 * ARGB images. They compare images through a box-averaged shrink, a mean channel difference and
 * alpha bounding boxes. Every read reinterprets pixels as PixelARGB, so images passed in must be
 * ARGB, which is why decodeResource and render convert. plantResource patches registry entries in
 * place, using byte copies that live for the whole run.
 */
#include "Pixels.h"

#include "resources/Resources.h"

#include <cstdlib>
#include <deque>
#include <vector>

namespace QB::Test
{

namespace
{

juce::PixelARGB pixelAt(const juce::Image::BitmapData& data, int x, int y)
{
    // Valid only for ARGB bitmap data; an image in another format would be misread.
    return *reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y));
}

} // namespace

juce::Image decodeResource(const std::string& name)
{
    const auto& entry = getResource(name);
    return juce::ImageFileFormat::loadFrom(entry.data, (size_t) entry.size).convertedToFormat(juce::Image::ARGB);
}

juce::Image render(juce::Component& comp, int width, int height)
{
    comp.setSize(width, height);
    // The size is set before the snapshot so the component lays out at the target size. Scale 1
    // makes one image pixel equal one component pixel.
    return comp.createComponentSnapshot(comp.getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
}

juce::Image boxShrink(const juce::Image& source, int width, int height)
{
    // Factors are integers, e.g. 3000 x 1800 to 1000 x 300 gives fx 3 and fy 6, so each target
    // pixel averages 18 source pixels; the assert rejects sizes that do not divide evenly.
    const int fx = source.getWidth() / width, fy = source.getHeight() / height;
    jassert(fx * width == source.getWidth() && fy * height == source.getHeight());

    // Four running sums per target pixel in A, R, G, B order; 64-bit sums cannot overflow even for
    // the largest source.
    std::vector<uint64_t> sums((size_t) width * (size_t) height * 4, 0);
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
        {
            const auto p = pixelAt(in, x, y);
            // Integer division maps each source pixel to the block it falls in, e.g. x 5 with fx 3
            // lands in column 1.
            auto* s = &sums[((size_t) (y / fy) * (size_t) width + (size_t) (x / fx)) * 4];
            s[0] += p.getAlpha(), s[1] += p.getRed(), s[2] += p.getGreen(), s[3] += p.getBlue();
        }

    juce::Image out(juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData data(out, juce::Image::BitmapData::writeOnly);
    // Adding n/2 before dividing rounds to nearest: a sum of 37 over 18 pixels gives (37 + 9) / 18
    // = 2.
    const auto n = (uint64_t) (fx * fy);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* s = &sums[((size_t) y * (size_t) width + (size_t) x) * 4];
            auto* p = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y));
            p->setARGB((juce::uint8) ((s[0] + n / 2) / n), (juce::uint8) ((s[1] + n / 2) / n),
                       (juce::uint8) ((s[2] + n / 2) / n), (juce::uint8) ((s[3] + n / 2) / n));
        }
    return out;
}

double meanDifference(const juce::Image& a, const juce::Image& b)
{
    jassert(a.getBounds() == b.getBounds());
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    double total = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = pixelAt(da, x, y), q = pixelAt(db, x, y);
            total += std::abs(p.getAlpha() - q.getAlpha()) + std::abs(p.getRed() - q.getRed())
                   + std::abs(p.getGreen() - q.getGreen()) + std::abs(p.getBlue() - q.getBlue());
        }
    // Dividing by four channels per pixel keeps the result on the 0 to 255 scale.
    return total / (4.0 * a.getWidth() * a.getHeight());
}

// The threshold is strict; when no pixel exceeds it, the returned rectangle stays empty.
juce::Rectangle<int> alphaBounds(const juce::Image& image, int threshold)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixelAt(data, x, y).getAlpha() > threshold)
            {
                const juce::Rectangle<int> px(x, y, 1, 1);
                bounds = any ? bounds.getUnion(px) : px;
                any = true;
            }
    return bounds;
}

bool isFullyTransparent(const juce::Image& image)
{
    // Threshold 0 counts any nonzero alpha, and a null image counts as transparent.
    return image.isNull() || alphaBounds(image, 0).isEmpty();
}

void plantResource(const std::string& name, const std::string& bytes)
{
    // A deque never moves its elements on push_back, so data pointers handed out earlier stay
    // valid.
    static std::deque<std::string> kept; // the registry never owns bytes; keep them for the run
    kept.push_back(bytes);
    // Writing through the entry that getResource returns relies on it being the registry's stable
    // per-name entry.
    auto& entry = const_cast<Resource&>(getResource(name));
    entry.data = kept.back().data();
    entry.size = (int) kept.back().size();
}

} // namespace QB::Test
