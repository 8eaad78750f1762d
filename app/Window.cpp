#include "app/Window.h"

namespace QB::GUI
{

Window::Window(const juce::String& title, std::unique_ptr<juce::Component> content)
    : juce::DocumentWindow(title.isEmpty() ? juce::String("Quibbet") : title,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons,
                           true)
{
    if (content->getWidth() < 1 || content->getHeight() < 1)
        content->setSize(300, 300);

    auto* shown = content.release();
    setContentOwned(shown, true);
    setUsingNativeTitleBar(true);
    setResizable(true, true);
    shown->setVisible(true);
    setVisible(true);
}

void Window::userTriedToCloseWindow()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace QB::GUI
