// X events that a round trip read into Xlib's queue still reach JUCE: a click that came in during
// a sync is handled, with no later event to wake the message loop.
#include "browser/XEventPump.h"
#include "browser/XServer.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Last: X11's headers define names (None, Status...) that clash with gtest's and JUCE's.
#include <X11/Xlib.h>

namespace
{
struct ClickableWindow : juce::Component
{
    void mouseDown(const juce::MouseEvent&) override { clicked = true; }
    bool clicked = false;
};

bool runUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return condition();
}
} // namespace

TEST(XEventPump, AnEventReadDuringARoundTripIsStillHandled)
{
    QB::Browser::XEventPump pump;
    ClickableWindow window;
    window.setSize(200, 100);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible(true);
    ASSERT_NE(window.getPeer(), nullptr);
    const auto handle = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());
    QB::Browser::syncWithXServer();
    runUntil([] { return false; }, 100); // the window's own first events, handled

    // A click, from another connection.
    auto* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XEvent event {};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = handle;
    event.xbutton.root = DefaultRootWindow(other);
    event.xbutton.x = event.xbutton.y = 10;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(other, handle, False, NoEventMask, &event);
    XSync(other, False);
    XCloseDisplay(other);

    // The server has queued the event on JUCE's connection before it answers this sync, so the
    // sync reads it into Xlib's queue: the socket has nothing more to say.
    QB::Browser::syncWithXServer();
    EXPECT_TRUE(runUntil([&] { return window.clicked; }, 10000));
}
