// Kept apart: X11's headers define names (None, Window, Status...) that clash with ours.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "XServer.h"

#include <cstdlib>

namespace QB::Browser
{
namespace
{
::Display* display()
{
    // getInstanceWithoutCreating never creates the window system, so every function below quietly
    // does nothing until JUCE has opened its display.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

// Builds a 32-bit-format ClientMessage that names `target` and sends it to window `to` under event
// mask `mask`, with propagate False. Callers hold the X lock and flush afterwards.
void sendClientMessage(::Display* d, ::Window target, ::Window to, long mask, ::Atom type, long l0, long l1,
                       long l2 = 0, long l3 = 0, long l4 = 0)
{
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = target;
    message.message_type = type;
    message.format = 32;
    message.data.l[0] = l0;
    message.data.l[1] = l1;
    message.data.l[2] = l2;
    message.data.l[3] = l3;
    message.data.l[4] = l4;
    juce::X11Symbols::getInstance()->xSendEvent(d, to, False, mask, reinterpret_cast<XEvent*>(&message));
}
} // namespace

std::optional<std::string> displayProblem()
{
    // An unset or empty DISPLAY is reported without trying to connect.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0)
        return std::string("no X display: DISPLAY is not set");
    // libX11 itself, not JUCE's loaded copy: JUCE must not start before the answer is known.
    if (auto* display = ::XOpenDisplay(nullptr))
    {
        ::XCloseDisplay(display);
        // The test connection is closed at once; only whether a server answers matters here.
        return std::nullopt;
    }
    return "cannot open the X display " + std::string(name);
}

void dispatchQueuedXEvents()
{
    auto* d = display();
    if (d == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    // QueuedAlready counts only events that Xlib has already read off the socket. It neither reads
    // nor flushes, so an empty queue costs nothing.
    int queued = 0;
    {
        // The lock covers only the count; JUCE's reader is called after it is released.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x->xEventsQueued(d, QueuedAlready);
    }
    // JUCE's own reader: it takes every queued event, as if the socket had turned readable.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(d));
}

void syncWithXServer()
{
    auto* d = display();
    if (d == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Discard is False: the round trip may pull events into Xlib's queue, and they stay there for
    // dispatchQueuedXEvents to hand on.
    juce::X11Symbols::getInstance()->xSync(d, False);
}

void sendWindowActivation(unsigned long embeddedWindow, bool active)
{
    auto* d = display();
    if (d == nullptr || embeddedWindow == 0)
        return;
    // Message codes of the XEmbed protocol.
    constexpr long windowActivate = 1, windowDeactivate = 2;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto xembed = x->xInternAtom(d, "_XEMBED", False);
    // XEmbed puts the time in data.l[0] and the message code in data.l[1]. With an empty event
    // mask, XSendEvent delivers only to the client that created the embedded window.
    sendClientMessage(d, embeddedWindow, embeddedWindow, NoEventMask, xembed, CurrentTime,
                      active ? windowActivate : windowDeactivate);
    // A flush, not a sync: the message leaves now, without waiting for the server.
    x->xFlush(d);
}

void setDropProxy(unsigned long toplevelWindow, unsigned long pageWindow)
{
    auto* d = display();
    if (d == nullptr || toplevelWindow == 0 || pageWindow == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto proxy = x->xInternAtom(d, "XdndProxy", False);
    ::Window value = pageWindow;
    for (auto w : {toplevelWindow, pageWindow})
        x->xChangeProperty(d, w, proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    x->xFlush(d);
}

void requestFullscreenState(unsigned long toplevelWindow, bool fullscreen)
{
    auto* d = display();
    if (d == nullptr || toplevelWindow == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto state = x->xInternAtom(d, "_NET_WM_STATE", False);
    const auto full = x->xInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    // EWMH requests go to the root window with the substructure masks so that the window manager
    // receives them. The data is: action 1 (add) or 0 (remove), the fullscreen atom, no second
    // property, and source indication 1.
    sendClientMessage(d, toplevelWindow, x->xRootWindow(d, x->xDefaultScreen(d)),
                      SubstructureRedirectMask | SubstructureNotifyMask, state, fullscreen ? 1 : 0, long(full), 0, 1);
    x->xFlush(d);
}

bool windowManagerRunning()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;
    auto* display = windowSystem->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // If no client has ever interned this atom, no window manager can have set it, and no atom is
    // created just to ask.
    const auto check = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return false;
    const auto root = juce::X11Symbols::getInstance()->xRootWindow(display, juce::X11Symbols::getInstance()->xDefaultScreen(display));
    // Reads at most one window id from the root's property. A manager counts as running only when
    // exactly one XA_WINDOW item comes back; the window it names is not examined.
    juce::XWindowSystemUtilities::GetXProperty property(display, root, check, 0, 1, false, XA_WINDOW);
    return property.success && property.actualType == XA_WINDOW && property.numItems == 1;
}

} // namespace QB::Browser
