#pragma once

#include <gtk/gtk.h>

namespace QB::Browser::Helper
{

// Lets drags from other programs reach the page. Drag sources only talk to top-level windows;
// the app names our plug as the XDND proxy of its top-level window, so the messages come to us,
// but they still name the app's window, which GTK ignores as not its own. The first and the
// last hop are translated here, below GTK: incoming XDND messages for the app's window are
// handed to GTK as the plug's, and the plug's answers go out in the app window's name, as a
// source expects of a proxy.
class DropProxy
{
public:
    explicit DropProxy(GtkWidget* plug);
    ~DropProxy();

    // The app's top-level window, which it changes when it replaces its window.
    void setHostWindow(unsigned long toplevel);
};

} // namespace QB::Browser::Helper
