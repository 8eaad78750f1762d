#include "HostDialog.h"

#include <gdk/gdkx.h>

namespace QB
{

void makeTransientForHost(GtkWindow* dialog, unsigned long hostToplevelXid)
{
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_type_hint(dialog, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (hostToplevelXid == 0)
        return;

    // The hint has to be on the X window before it is mapped, or window managers ignore it.
    gtk_widget_realize(GTK_WIDGET(dialog));
    auto* gdkWindow = gtk_widget_get_window(GTK_WIDGET(dialog));
    if (gdkWindow == nullptr || ! GDK_IS_X11_WINDOW(gdkWindow))
        return;
    auto* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    XSetTransientForHint(display, GDK_WINDOW_XID(gdkWindow), Window(hostToplevelXid));
    XFlush(display);
}

} // namespace QB
