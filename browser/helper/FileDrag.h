#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// Starts an external drag of files from inside the page. The helper holds the pointer while
// button 1 is down in the web view, so the drag must start here rather than in the app. It is
// refused unless the button went down in the view and is still down, so a quick click never
// leaves a drag waiting for the next one.
class FileDrag
{
public:
    FileDrag(GtkWidget* source, GtkWidget* view);

    bool start(const std::vector<std::string>& paths);

private:
    static gboolean pressed(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean released(GtkWidget*, GdkEventButton*, gpointer self);
    static void dataGet(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer self);
    static void ended(GtkWidget*, GdkDragContext*, gpointer self);

    bool buttonOneIsDown() const;
    void releaseViewButton();

    GtkWidget* source;
    GtkWidget* view;
    bool heldInView = false;
    bool dragging = false;
    std::vector<std::string> uris;
};

} // namespace QB::Browser::Helper
