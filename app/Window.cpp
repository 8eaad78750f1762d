#include "app/Window.h"

#include "app/WindowFit.h"
#include "browser/XServer.h"
#include "resources/Resources.h"

#include <cmath>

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
    // Window managers take a move as naming the frame's corner (the ICCCM rule for the default
    // gravity), and JUCE hands them our position unchanged: our position is the frame's corner.
    const auto corner = getScreenBounds().getPosition();
    const auto fitted = fitWindow(getScreenBounds().withPosition(corner + juce::Point<int>(frame.getLeft(), frame.getTop())),
                                  frame, display->userArea, preferredSize);
    const auto bounds = fitted - juce::Point<int>(frame.getLeft(), frame.getTop());
    if (bounds != getBounds())
        setBounds(bounds);
}

void Window::timerCallback()
{
    // The real frame, once the manager has set it; a manager that never does keeps the guess.
    const auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    if (frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0))
    {
        stopTimer();
        // The peer counts in its own pixels: JUCE's global scale lies between them and ours.
        const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        const auto in = [scale](int v) { return juce::roundToInt(std::ceil(v / scale)); };
        fitToScreen({ in(frame->getTop()), in(frame->getLeft()), in(frame->getBottom()), in(frame->getRight()) });
    }
    else if (++framePolls >= 100)
        stopTimer();
}

void Window::userTriedToCloseWindow()
{
    juce::JUCEApplicationBase::quit();
}

} // namespace QB::GUI
