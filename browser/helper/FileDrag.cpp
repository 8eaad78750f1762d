/*
 * Tracks whether button 1 went down in the web view. While it is still held, start() turns the
 * paths into file: URIs and begins a GTK drag from the source widget, offering them as uri
 * targets. dataGet() hands those URIs to whichever program asks, and ended() clears them and gives
 * the view the release that the drag took from it. start() must come while the press is held, and
 * dragging keeps a second drag from starting over the first.
 */
#include "FileDrag.h"

#include <cstdio>

namespace QB::Browser::Helper
{

FileDrag::FileDrag(GtkWidget* sourceWidget, GtkWidget* viewWidget) : source(sourceWidget), view(viewWidget)
{
    // Connected before the view's own class handlers run, which would swallow the events.
    g_signal_connect(view, "button-press-event", G_CALLBACK(&FileDrag::pressed), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&FileDrag::released), this);
    g_signal_connect(source, "drag-data-get", G_CALLBACK(&FileDrag::dataGet), this);
    g_signal_connect(source, "drag-end", G_CALLBACK(&FileDrag::ended), this);
}

gboolean FileDrag::pressed(GtkWidget*, GdkEventButton* e, gpointer self)
{
    if (e->button == 1)
        static_cast<FileDrag*>(self)->heldInView = true;
    // FALSE lets the view handle the press as usual; only the flag is noted.
    return FALSE;
}

gboolean FileDrag::released(GtkWidget*, GdkEventButton* e, gpointer self)
{
    if (e->button == 1)
        static_cast<FileDrag*>(self)->heldInView = false;
    return FALSE;
}

bool FileDrag::buttonOneIsDown() const
{
    // Asked of the X server, not taken from our event history: the release may still be queued.
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return false;

    GdkModifierType mask = GdkModifierType(0);
    gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
    return (mask & GDK_BUTTON1_MASK) != 0;
}

bool FileDrag::start(const std::vector<std::string>& paths)
{
    if (paths.empty() || dragging || ! heldInView || ! buttonOneIsDown())
        return false;

    std::vector<std::string> newUris;
    for (const auto& path : paths)
    {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
        // A single path that cannot become a URI refuses the whole drag before anything has begun.
        if (uri == nullptr)
        {
            std::fprintf(stderr, "quibbet-web-helper: cannot drag %s: %s\n", path.c_str(), error->message);
            g_error_free(error);
            return false;
        }
        newUris.emplace_back(uri);
        g_free(uri);
    }

    auto* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Button 1, with no triggering event, and -1 coordinates so GTK takes the pointer's current
    // place.
    auto* context = gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);

    if (context == nullptr)
        return false;

    // Stored only once the drag has begun, so a refused start leaves the earlier state as it was.
    uris = std::move(newUris);
    dragging = true;
    return true;
}

void FileDrag::dataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
{
    auto& drag = *static_cast<FileDrag*>(self);
    std::vector<gchar*> list;
    for (auto& uri : drag.uris)
        list.push_back(uri.data());
    // gtk_selection_data_set_uris takes a null-terminated array; the pointers point into uris,
    // which stays unchanged until the drag ends.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void FileDrag::ended(GtkWidget*, GdkDragContext*, gpointer self)
{
    auto& drag = *static_cast<FileDrag*>(self);
    drag.dragging = false;
    drag.uris.clear();
    drag.releaseViewButton();
}

void FileDrag::releaseViewButton()
{
    // The drag took the pointer before the view saw the release; without one the page would
    // still think the button is held and select text on the next move.
    if (! heldInView)
        return;

    heldInView = false;
    auto* window = gtk_widget_get_window(view);
    if (window == nullptr)
        return;

    auto* event = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free releases the event's window, hence the extra reference.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    event->button.state = GDK_BUTTON1_MASK;
    event->button.x = -1;
    event->button.y = -1;
    if (auto* seat = gdk_display_get_default_seat(gdk_display_get_default()))
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

} // namespace QB::Browser::Helper
