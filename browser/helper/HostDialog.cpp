#include "HostDialog.h"

#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace QB
{

void makeTransientForHost(GtkWindow* dialog, unsigned long hostToplevelXid)
{
    // Modal: GTK then keeps the page (a widget of this process) from taking input meanwhile, and
    // the window manager learns of it through _NET_WM_STATE_MODAL. Before the dialog is shown:
    // that is when GTK takes the grab.
    gtk_window_set_modal(dialog, TRUE);
    gtk_window_set_type_hint(dialog, GDK_WINDOW_TYPE_HINT_DIALOG);
    // The page lives in a GtkPlug, which keeps a window group of its own, and a modal grab holds
    // off only its own group: the dialog joins the plug's.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (GTK_IS_PLUG(item->data) && item->data != dialog)
            gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(item->data)), dialog);
    g_list_free(toplevels);
    if (hostToplevelXid == 0)
        return;

    auto* display = gdk_display_get_default();
    if (display == nullptr || ! GDK_IS_X11_DISPLAY(display))
        return;

    // GTK has no way to name a window of another program as the parent; GDK does, on the
    // dialog's own X window, which exists once the dialog is realized.
    gtk_widget_realize(GTK_WIDGET(dialog));
    gdk_x11_display_error_trap_push(display);
    auto* host = gdk_x11_window_foreign_new_for_display(display, Window(hostToplevelXid));
    if (host != nullptr)
    {
        gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(dialog)), host);
        g_object_unref(host);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

} // namespace QB
