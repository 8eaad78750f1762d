// X events that a round trip read into Xlib's queue still reach JUCE: a click that came in during
// a sync is handled, with no later event to wake the message loop.
#include "BrowserFixture.h"
#include "browser/XEventPump.h"
#include "browser/XServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Last: X11's headers define names (None, Status...) that clash with gtest's and JUCE's.
#include <X11/Xlib.h>

namespace
{
struct ClickableWindow : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        painted = true;
    }
    void mouseDown(const juce::MouseEvent&) override { clicked = true; }
    bool painted = false, clicked = false;
};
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
    // Its first exposure handled: no event of its own is left to wake the loop later.
    ASSERT_TRUE(QB::Test::waitUntil([&] { return window.painted; }, 10000));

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
    EXPECT_TRUE(QB::Test::waitUntil([&] { return window.clicked; }, 10000));
}
