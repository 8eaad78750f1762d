// browser_bare_window URL: WebKitGTK and nothing else, a window of 800x600 showing URL with the
// engine's defaults, until SIGTERM. The yardstick that bench/browser/draw.py holds our browser to.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: browser_bare_window URL\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    // Nothing kept on disk, as in a throwaway window.
    auto* context = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, argv[1]);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}
