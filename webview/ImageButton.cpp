#include "ImageButton.h"

namespace QB::GUI
{

ImageButton::ImageButton(const std::string& name, std::function<void()> onClickFunc)
    : image(name)
{
    // Every event over the button must reach the button, not the picture inside it.
    image.setInterceptsMouseClicks(false, false);
    onClick = std::move(onClickFunc);
    addAndMakeVisible(image);
}

ImageButton::~ImageButton() = default;

void ImageButton::mouseDown(const juce::MouseEvent&)
{
    // The call may delete this button (the rebuild button takes its own window content with it),
    // so nothing may touch members after it.
    if (onClick)
        onClick();
}

void ImageButton::resized()
{
    image.setBounds(getLocalBounds());
}

} // namespace QB::GUI
