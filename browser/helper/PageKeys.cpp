#include "PageKeys.h"

#include <iterator>

namespace QB::Browser::Helper
{

PageKeys::PageKeys(WebKitWebView* v, GtkWindow* w, bool devTools, double zoom)
    : view(v), window(w), developerTools(devTools), baseZoom(zoom)
{
    // After WebKit's own handler: that one swallows a key while the page sees it and returns
    // false only when the page left the key alone, so only then does ours run.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(&PageKeys::keyPressed), this);
    zoomTo(defaultStep);
}

gboolean PageKeys::keyPressed(GtkWidget*, GdkEventKey* key, gpointer self)
{
    return static_cast<PageKeys*>(self)->handle(*key) ? TRUE : FALSE;
}

bool PageKeys::handle(const GdkEventKey& key)
{
    const auto mods = key.state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0, shift = (mods & GDK_SHIFT_MASK) != 0,
               alt = (mods & GDK_MOD1_MASK) != 0;
    const auto k = gdk_keyval_to_lower(key.keyval);
    const bool ctrlOnly = ctrl && ! alt;

    if ((ctrlOnly && ! shift && k == GDK_KEY_r) || (mods == 0 && k == GDK_KEY_F5))
        webkit_web_view_reload(view);
    else if ((ctrlOnly && shift && k == GDK_KEY_r) || (! alt && (ctrl != shift) && k == GDK_KEY_F5))
        webkit_web_view_reload_bypass_cache(view);
    else if (ctrlOnly && (k == GDK_KEY_plus || k == GDK_KEY_equal || k == GDK_KEY_KP_Add))
        zoomTo(step + 1 < std::size(zoomSteps) ? step + 1 : step);
    else if (ctrlOnly && (k == GDK_KEY_minus || k == GDK_KEY_underscore || k == GDK_KEY_KP_Subtract))
        zoomTo(step > 0 ? step - 1 : step);
    else if (ctrlOnly && ! shift && (k == GDK_KEY_0 || k == GDK_KEY_KP_0 || k == GDK_KEY_KP_Insert))
        zoomTo(defaultStep);
    else if (alt && ! ctrl && ! shift && (k == GDK_KEY_Left || k == GDK_KEY_KP_Left))
        webkit_web_view_go_back(view);
    else if (alt && ! ctrl && ! shift && (k == GDK_KEY_Right || k == GDK_KEY_KP_Right))
        webkit_web_view_go_forward(view);
    else if (ctrlOnly && ! shift && k == GDK_KEY_p)
        print();
    else if (developerTools && ((mods == 0 && k == GDK_KEY_F12) || (ctrlOnly && shift && k == GDK_KEY_i)))
        webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    else
        return false;
    return true;
}

void PageKeys::zoomTo(std::size_t newStep)
{
    step = newStep;
    webkit_web_view_set_zoom_level(view, baseZoom * zoomSteps[step]);
}

void PageKeys::print()
{
    // GTK's print dialog, with the page's print styles; it runs until the user closes it.
    auto* operation = webkit_print_operation_new(view);
    webkit_print_operation_run_dialog(operation, window);
    g_object_unref(operation);
}

} // namespace QB::Browser::Helper
