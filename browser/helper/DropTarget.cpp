/*
 * Runs the XDND target side below GDK. A filter sees every X event and picks out client messages
 * addressed to the app's top-level window. handle() follows one drag at a time in source,
 * repliedAs and the flags, and reply() answers in that window's name. Each position goes to the
 * over callback, whose answer becomes the XdndStatus; an accepted drop converts XdndSelection into
 * the invisible receiver, received() keeps local files for drop, and finish() sends XdndFinished.
 * end() clears the drag, but serial keeps counting so stale answers are dropped.
 */
#include "DropTarget.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include <sys/stat.h>

namespace QB::Browser::Helper
{
namespace
{
struct Atoms
{
    Atom aware, enter, position, leave, drop, status, finished, typeList, selection, copy, uriList;
};

// Interned on the first call only and kept for the process, so a display passed later is not used.
const Atoms& atoms(Display* display)
{
    static const Atoms a{XInternAtom(display, "XdndAware", False),     XInternAtom(display, "XdndEnter", False),
                         XInternAtom(display, "XdndPosition", False),  XInternAtom(display, "XdndLeave", False),
                         XInternAtom(display, "XdndDrop", False),      XInternAtom(display, "XdndStatus", False),
                         XInternAtom(display, "XdndFinished", False),  XInternAtom(display, "XdndTypeList", False),
                         XInternAtom(display, "XdndSelection", False), XInternAtom(display, "XdndActionCopy", False),
                         XInternAtom(display, "text/uri-list", False)};
    return a;
}

Display* xDisplay()
{
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

bool isLocalHost(const char* host)
{
    return host == nullptr || *host == 0 || g_ascii_strcasecmp(host, "localhost") == 0
        || g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}
} // namespace

DropTarget::DropTarget(GtkWidget* plug, Callbacks c) : receiver(gtk_invisible_new()), callbacks(std::move(c))
{
    auto* display = xDisplay();
    // GTK marks the plug as a drop target already (the web view is one); say so ourselves too,
    // since a source checks the proxy for it.
    const long xdndVersion = 5;
    XChangeProperty(display, GDK_WINDOW_XID(gtk_widget_get_window(plug)), atoms(display).aware, XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&xdndVersion), 1);
    // Realized so that the selection conversion started on a drop has an X window to receive into.
    gtk_widget_realize(receiver);
    g_signal_connect(receiver, "selection-received", G_CALLBACK(&DropTarget::received), this);
    // A null window makes the filter see every X event before GDK dispatches it.
    gdk_window_add_filter(nullptr, &DropTarget::filter, this);
}

DropTarget::~DropTarget()
{
    gdk_window_remove_filter(nullptr, &DropTarget::filter, this);
    gtk_widget_destroy(receiver);
}

GdkFilterReturn DropTarget::filter(GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type != ClientMessage)
        return GDK_FILTER_CONTINUE;
    return static_cast<DropTarget*>(self)->handle(&event->xclient) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

bool DropTarget::handle(const void* clientMessage)
{
    const auto& m = *static_cast<const XClientMessageEvent*>(clientMessage);
    // Only 32-bit messages addressed to the host window are taken; with no host window set,
    // everything passes on.
    if (hostWindow == 0 || m.window != Window(hostWindow) || m.format != 32)
        return false;
    auto* display = xDisplay();
    const auto& a = atoms(display);
    const auto from = static_cast<unsigned long>(m.data.l[0]);

    if (m.message_type == a.enter)
    {
        if (dropping)
            return true; // the last drop's data is still on its way; this source hears nothing
        // end() clears the last drag, offersUris included, before this source's types are read;
        // the new serial makes any answer still pending for an earlier drag do nothing.
        end();
        ++serial;
        source = from;
        repliedAs = m.window;
        if ((m.data.l[1] & 1) != 0)
        {
            // More than three types: the source lists them on its window.
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // The source window may already be gone, so its X error is trapped and ignored; at
            // most 1024 atoms are read.
            gdk_x11_display_error_trap_push(gdk_display_get_default());
            if (XGetWindowProperty(display, source, a.typeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                                   &data)
                    == Success
                && type == XA_ATOM && format == 32)
                for (unsigned long i = 0; i < count; ++i)
                    offersUris = offersUris || reinterpret_cast<const unsigned long*>(data)[i] == a.uriList;
            if (data != nullptr)
                XFree(data);
            gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        }
        for (int i = 2; i < 5; ++i)
            offersUris = offersUris || static_cast<Atom>(m.data.l[i]) == a.uriList;
        return true;
    }

    const bool ours = m.message_type == a.position || m.message_type == a.leave || m.message_type == a.drop;
    // Position, leave and drop from a stranger, or during a drop, are swallowed unanswered; other
    // message types go on to GDK.
    if (source == 0 || from != source || dropping)
        return ours;

    if (m.message_type == a.position)
    {
        if (! offersUris)
        {
            reply(a.status, 0, 0, 0, long(None));
            return true;
        }
        // The source waits for our status before it sends the next position, so the page's own
        // answer to this dragover is what it hears.
        const auto drag = serial;
        // x sits in the high 16 bits and y in the low 16, so 0x00640032 gives rootX 100 and rootY
        // 50. The answer carries this serial and is ignored if another drag began meanwhile.
        callbacks.over(int((m.data.l[2] >> 16) & 0xffff), int(m.data.l[2] & 0xffff),
                       [this, drag](bool taken) { answerPosition(drag, taken); });
        return true;
    }

    if (m.message_type == a.leave)
    {
        if (offersUris)
            callbacks.leave();
        end();
        return true;
    }

    if (m.message_type == a.drop)
    {
        // accepted holds the page's answer to the last position; without a yes, the source hears
        // at once that nothing was taken.
        if (! accepted)
        {
            reply(a.finished, 0, long(None), 0, 0);
            if (offersUris)
                callbacks.leave();
            end();
            return true;
        }
        // Set before converting, so later messages and late position answers are held off until
        // finish() ends the drag; data.l[2] is the drop's timestamp.
        dropping = true;
        gtk_selection_convert(receiver, gdk_atom_intern_static_string("XdndSelection"),
                              gdk_atom_intern_static_string("text/uri-list"), guint32(m.data.l[2]));
        return true;
    }
    return false;
}

void DropTarget::answerPosition(unsigned drag, bool taken)
{
    // Ignored once the drag ended, was replaced or is already dropping, since the source has moved
    // on from that position.
    if (drag != serial || source == 0 || dropping)
        return;
    accepted = taken;
    // Copy only: a file dropped here is read, never taken away from its folder. Empty
    // rectangle: every move is news to the page.
    const auto& a = atoms(xDisplay());
    // In XDND, bit 0 of data.l[1] accepts and bit 1 asks for every position, so 3 accepts and 2
    // refuses while still hearing each move.
    reply(a.status, taken ? 3 : 2, 0, 0, taken ? long(a.copy) : long(None));
}

void DropTarget::received(GtkWidget*, GtkSelectionData* data, guint, gpointer self)
{
    auto& target = *static_cast<DropTarget*>(self);
    if (! target.dropping)
        return;
    const auto length = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    if (length > 0)
        paths = localFiles(
            std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), std::size_t(length)));

    const auto drag = target.serial;
    // A drop with no data or no local regular file ends as a refusal, with a leave for the page
    // that over() told of the drag.
    if (paths.empty())
    {
        target.callbacks.leave();
        return target.finish(drag, false);
    }
    target.callbacks.drop(std::move(paths), [&target, drag](bool taken) { target.finish(drag, taken); });
}

void DropTarget::finish(unsigned drag, bool taken)
{
    if (drag != serial || ! dropping)
        return;
    const auto& a = atoms(xDisplay());
    reply(a.finished, taken ? 1 : 0, taken ? long(a.copy) : long(None), 0, 0);
    end();
}

std::vector<std::string> DropTarget::localFiles(const std::string& uriList)
{
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uriList.c_str());
    for (auto** uri = uris; uri != nullptr && *uri != nullptr; ++uri)
    {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*uri, &host, nullptr);
        struct stat info{};
        if (path != nullptr && isLocalHost(host) && stat(path, &info) == 0 && S_ISREG(info.st_mode))
            paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    return paths;
}

void DropTarget::reply(unsigned long type, long l1, long l2, long l3, long l4)
{
    if (source == 0)
        return;
    XEvent event{};
    auto& m = event.xclient;
    m.type = ClientMessage;
    m.display = xDisplay();
    m.window = Window(source);
    m.message_type = type;
    m.format = 32;
    // A proxy answers in the name of the window the source addressed, the host window, not the
    // plug.
    m.data.l[0] = long(repliedAs);
    m.data.l[1] = l1;
    m.data.l[2] = l2;
    m.data.l[3] = l3;
    m.data.l[4] = l4;
    // The source may have gone meanwhile.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSendEvent(m.display, Window(source), False, NoEventMask, &event);
    XFlush(m.display);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

void DropTarget::end()
{
    source = 0;
    repliedAs = 0;
    offersUris = accepted = dropping = false;
}

} // namespace QB::Browser::Helper
