#include "app/Window.h"

#include "resources/Resources.h"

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

    // The native title bar comes before the content: the window then fits itself to the content
    // with no frame of JUCE's own, so the client area is exactly the content's size.
    setUsingNativeTitleBar(true);
    auto* shown = content.release();
    setContentOwned(shown, true);
    setResizable(true, true);
    shown->setVisible(true);
    setVisible(true);

    // _NET_WM_ICON on the final X window (the native title bar replaced the first one).
    const auto& icon = getResource("quibbet-128.png");
    if (auto* peer = getPeer(); peer != nullptr && icon.data != nullptr)
        peer->setIcon(juce::ImageCache::getFromMemory(icon.data, icon.size));
}

void Window::userTriedToCloseWindow()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace QB::GUI
