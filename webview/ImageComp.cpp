#include "ImageComp.h"

#include "resources/Resources.h"

namespace QB::GUI
{

ImageComp::ImageComp(const std::string& name)
{
    setInterceptsMouseClicks(false, false);

    // The cache is keyed by the bytes' address, so the same resource shown again (e.g. after a
    // rebuild) is shared rather than decoded again.
    const auto& resource = getResource(name);
    image = juce::ImageCache::getFromMemory(resource.data, resource.size);
}

ImageComp::~ImageComp() = default;

void ImageComp::paint(juce::Graphics& g)
{
    // Width and height scale independently: the image fills the area, distorted if need be.
    g.drawImage(image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace QB::GUI
