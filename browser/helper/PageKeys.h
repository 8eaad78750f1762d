#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>

namespace QB::Browser::Helper
{

// The keys a page has in a desktop browser window: reload (Ctrl+R, F5), reload past the cache
// (Ctrl+Shift+R, Ctrl+F5, Shift+F5), zoom (Ctrl+plus, Ctrl+minus, Ctrl+0), back and forward
// (Alt+Left, Alt+Right), print (Ctrl+P) and, with developer tools, the inspector (F12,
// Ctrl+Shift+I). Only keys the page left alone count: a key whose keydown the page cancelled
// never gets here, since WebKit passes a key on to GTK only when the page did not take it
// (arrow keys never come back from WebKit; Alt+Left/Right are heard in the page instead).
class PageKeys
{
public:
    // baseZoom: the part of the display scale that the integer GDK scale could not carry;
    // every zoom step is relative to it, and Ctrl+0 returns to it.
    PageKeys(WebKitWebView* view, GtkWindow* window, bool developerTools, double baseZoom);

    // The zoom steps, as a fraction of the base: the ones desktop browsers use.
    static constexpr double zoomSteps[] = {0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5,       1.75, 2.0,   2.5,       3.0,  4.0, 5.0};
    static constexpr std::size_t defaultStep = 7;

private:
    static gboolean keyPressed(GtkWidget*, GdkEventKey*, gpointer self);
    static void historyKey(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean attachRequested(WebKitWebInspector*, gpointer);
    bool handle(const GdkEventKey& key);
    void zoomTo(std::size_t step);
    void print();

    WebKitWebView* view;
    GtkWindow* window;
    bool developerTools;
    double baseZoom;
    std::size_t step = defaultStep;
};

} // namespace QB::Browser::Helper
