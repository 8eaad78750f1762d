#pragma once

#include "webview/DynamicImage.h"

#include <functional>
#include <string>

namespace QB::GUI
{

// An embedded image that calls a function when pressed. No states, no hover look, no keyboard:
// it fires on the press of any mouse button, before release.
class ImageButton : public juce::Component
{
public:
    ImageButton(const std::string& name, std::function<void()> onClick);
    ~ImageButton() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void resized() override;

private:
    DynamicImage image;
    std::function<void()> onClick;
};

} // namespace QB::GUI
