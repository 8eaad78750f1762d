#pragma once

#include <gtk/gtk.h>

namespace QB
{

// Keeps a dialog of the helper above the app's window and modal to it, as the user expects of
// a question the app asks: WM_TRANSIENT_FOR on the dialog's X window names the app's top-level
// window, which GTK cannot name itself (it is another process's window).
void makeTransientForHost(GtkWindow* dialog, unsigned long hostToplevelXid);

} // namespace QB
