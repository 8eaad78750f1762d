/*
 * Chooses the image component once, at construction; the slot then tracks this component's bounds.
 */
#include "DynamicImage.h"

#include "webview/ImageComp.h"
#include "webview/SVGComp.h"

namespace QB::GUI
{

DynamicImage::DynamicImage(const std::string& name)
{
    // Any case passes: "Logo.SVG" goes to SVGComp.
    if (juce::String(name).endsWithIgnoreCase("svg"))
        content.set(new SVGComp(name));
    else
        content.set(new ImageComp(name));

    addAndMakeVisible(content);
}

DynamicImage::~DynamicImage() = default;

void DynamicImage::resized()
{
    content.setBounds(getLocalBounds());
}

} // namespace QB::GUI
