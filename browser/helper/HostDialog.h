#pragma once

#include <gtk/gtk.h>

namespace QB
{

// Makes a dialog of this process belong to the app's main window, another process's X window:
// WM_TRANSIENT_FOR names that window (so the window manager keeps the dialog above it) and the
// dialog is modal. A host of 0, or one that is gone, leaves the dialog on its own.
void makeTransientForHost(GtkWindow* dialog, unsigned long hostToplevelXid);

} // namespace QB
