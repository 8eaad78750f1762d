#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace QB::GUI
{

// An embedded SVG document drawn stretched over the whole component.
class SVGComp : public juce::Component
{
public:
    explicit SVGComp(const std::string& name);
    ~SVGComp() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::AffineTransform transform;
    std::unique_ptr<juce::Drawable> drawable;
};

} // namespace QB::GUI
