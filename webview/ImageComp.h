#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace QB::GUI
{

// An embedded raster image (PNG, JPEG or GIF) stretched over the whole component. It takes no
// mouse clicks: they go to whatever holds it.
class ImageComp : public juce::Component
{
public:
    explicit ImageComp(const std::string& name);
    ~ImageComp() override;
    void paint(juce::Graphics& g) override;

private:
    juce::Image image;
};

} // namespace QB::GUI
