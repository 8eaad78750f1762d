/*
 * Parses an embedded SVG once and, on each resize, rebuilds the transform paint uses to stretch
 * it.
 */
#include "SVGComp.h"

#include "resources/Resources.h"
#include "resources/Utf8.h"

namespace QB::GUI
{

SVGComp::SVGComp(const std::string& name)
{
    const auto& resource = getResource(name);
    // A missing resource yields empty text, which does not parse, so nothing is drawn.
    const auto text = resource.data != nullptr ? utf8({ resource.data, size_t(resource.size) }) : juce::String();

    if (auto xml = juce::XmlDocument::parse(text))
        drawable = juce::Drawable::createFromSVG(*xml);
}

SVGComp::~SVGComp() = default;

void SVGComp::paint(juce::Graphics& g)
{
    if (drawable != nullptr)
        drawable->draw(g, 1.0f, transform);
}

void SVGComp::resized()
{
    // Any other drawable keeps the identity transform.
    auto* composite = dynamic_cast<juce::DrawableComposite*>(drawable.get());
    if (composite == nullptr)
        return;

    // Map the document's content area exactly onto the component, each axis on its own.
    const auto area = composite->getContentArea();
    if (area.getWidth() > 0 && area.getHeight() > 0)
    {
        // Example: a content area of 0,0,24,24 in a 48 by 12 component gives sx 2 and sy 0.5.
        const auto sx = (float) getWidth() / area.getWidth();
        const auto sy = (float) getHeight() / area.getHeight();
        transform = juce::AffineTransform::scale(sx, sy).translated(-area.getX() * sx, -area.getY() * sy);
    }
    else
    {
        // A zero-sized area would divide by zero, so it is drawn unscaled instead.
        transform = juce::AffineTransform();
    }
}

} // namespace QB::GUI
