#pragma once

#include <gtk/gtk.h>

namespace QB::Browser::Helper
{

// Shows the page to screen readers. GTK leaves plugs out of its application's accessible
// children, expecting the embedder to adopt them over AT-SPI; JUCE 7 exposes nothing on Linux,
// so nobody would. The helper's application lists the plug itself instead.
void exposePageToScreenReaders(GtkWidget* plug);

} // namespace QB::Browser::Helper
