#include "app/Window.h"

#include "app/WindowFit.h"
#include "browser/XServer.h"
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

    // The window manager draws the frame once the window is mapped; until it tells its size, a
    // generous guess keeps the title bar on screen. Without a manager there is no frame.
    preferredSize = { shown->getWidth(), shown->getHeight() };
    const bool managed = Browser::windowManagerRunning();
    fitToScreen(managed ? juce::BorderSize<int>(40, 4, 4, 4) : juce::BorderSize<int>());
    shown->setVisible(true);
    setVisible(true);
    if (managed)
        startTimer(50);

    // _NET_WM_ICON on the final X window (the native title bar replaced the first one).
    const auto& icon = getResource("quibbet-128.png");
    if (auto* peer = getPeer(); peer != nullptr && icon.data != nullptr)
        peer->setIcon(juce::ImageCache::getFromMemory(icon.data, icon.size));
}

void Window::fitToScreen(juce::BorderSize<int> frame)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    if (display == nullptr)
        return;
    const auto fitted = fitWindow(getScreenBounds(), frame, display->userArea, preferredSize);
    if (fitted != getBounds())
        setBounds(fitted);
}

void Window::timerCallback()
{
    // The real frame, once the manager has set it; a manager that never does keeps the guess.
    const auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    if (frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0))
    {
        stopTimer();
        fitToScreen(*frame);
    }
    else if (++framePolls >= 100)
        stopTimer();
}

void Window::userTriedToCloseWindow()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace QB::GUI
