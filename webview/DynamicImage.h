#pragma once

#include "webview/OptionalComp.h"

#include <string>

namespace QB::GUI
{

// An embedded image of either kind, chosen by its file name: names ending in "svg" (any case)
// are vector images, everything else is decoded as a raster image.
class DynamicImage : public juce::Component
{
public:
    explicit DynamicImage(const std::string& name);
    ~DynamicImage() override;
    void resized() override;

private:
    OptionalComp content;
};

} // namespace QB::GUI
