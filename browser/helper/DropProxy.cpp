/*
 * Rewrites XDND client messages as Xlib converts them, so that a drag aimed at the host's
 * top-level reaches the plug and the plug's replies name the host. Wrappers around Xlib's
 * ClientMessage converters send Enter, Position, Leave and Drop addressed to the host to the plug
 * window instead. In outgoing Status and Finished messages, a plug source in data.l[0] becomes the
 * host. Nothing is rewritten while the host is 0, as it is before setHostWindow and after
 * destruction.
 */
#include "DropProxy.h"

#include <gdk/gdkx.h>
#include <X11/Xlibint.h>

#include <atomic>
#include <cstring>

namespace QB::Browser::Helper
{
namespace
{
// Xlib calls the converters with its display lock held, so they read only these.
std::atomic<unsigned long> hostWindow{0}, plugWindow{0};
Atom incoming[4], outgoing[2];
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using EventToWire = Status (*)(Display*, XEvent*, xEvent*);
WireToEvent originalWireToEvent = nullptr;
EventToWire originalEventToWire = nullptr;

bool isOneOf(Atom type, const Atom* atoms, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (atoms[i] == type)
            return true;
    return false;
}

// Runs for every incoming ClientMessage: Xlib converts first, and afterwards only the window field
// may change.
Bool wireToEvent(Display* display, XEvent* event, xEvent* wire)
{
    const Bool result = originalWireToEvent(display, event, wire);
    auto& message = event->xclient;
    const auto host = hostWindow.load();
    if (host != 0 && message.window == host && isOneOf(message.message_type, incoming, 4))
        message.window = plugWindow.load();
    return result;
}

Status eventToWire(Display* display, XEvent* event, xEvent* wire)
{
    auto& message = event->xclient;
    const auto host = hostWindow.load();
    if (host != 0 && message.format == 32 && isOneOf(message.message_type, outgoing, 2)
        && static_cast<unsigned long>(message.data.l[0]) == plugWindow.load())
    {
        // Works on a copy, so the caller's event keeps the plug id and only the wire form carries
        // the host.
        XEvent copy = *event;
        copy.xclient.data.l[0] = long(host);
        return originalEventToWire(display, &copy, wire);
    }
    return originalEventToWire(display, event, wire);
}
} // namespace

DropProxy::DropProxy(GtkWidget* plug)
{
    auto* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(plug));
    // Reads the plug's GdkWindow, so the plug must already have one.
    plugWindow = GDK_WINDOW_XID(gtk_widget_get_window(plug));
    const char* in[] = {"XdndEnter", "XdndPosition", "XdndLeave", "XdndDrop"};
    const char* out[] = {"XdndStatus", "XdndFinished"};
    for (int i = 0; i < 4; ++i)
        incoming[i] = XInternAtom(display, in[i], False);
    for (int i = 0; i < 2; ++i)
        outgoing[i] = XInternAtom(display, out[i], False);
    // The converters are installed only once, so a later DropProxy never records our own wrappers
    // as the originals.
    if (originalWireToEvent == nullptr)
    {
        originalWireToEvent = XESetWireToEvent(display, ClientMessage, wireToEvent);
        originalEventToWire = XESetEventToWire(display, ClientMessage, eventToWire);
        // Xlib leaves the slot empty until its first use and then fills in its own converter.
        if (originalEventToWire == nullptr)
            originalEventToWire = _XEventToWire;
    }
}

DropProxy::~DropProxy()
{
    hostWindow = 0;
}

void DropProxy::setHostWindow(unsigned long toplevel)
{
    hostWindow = toplevel;
}

} // namespace QB::Browser::Helper
