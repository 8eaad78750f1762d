#include "PageKeys.h"

#include <iterator>

namespace QB::Browser::Helper
{
namespace
{
constexpr const char* keysWorld = "quibbet-keys";
} // namespace

PageKeys::PageKeys(WebKitWebView* v, GtkWindow* w, bool devTools, double zoom)
    : view(v), window(w), developerTools(devTools), baseZoom(zoom)
{
    // After WebKit's own handler: that one swallows a key while the page sees it and returns
    // false only when the page left the key alone, so only then does ours run.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(&PageKeys::keyPressed), this);

    // WebKit takes every arrow key for scrolling, so Alt+Left and Alt+Right never come back to
    // GTK. A listener in a world of its own (the page cannot see or call it) waits until the
    // key's dispatch is over and reports it unless the page cancelled it.
    auto* content = webkit_web_view_get_user_content_manager(view);
    auto* script = webkit_user_script_new_for_world(
        "addEventListener('keydown', e => {"
        "  if (!e.altKey || e.ctrlKey || e.shiftKey || e.metaKey || !['ArrowLeft', 'ArrowRight'].includes(e.key)) return;"
        "  setTimeout(() => { if (!e.defaultPrevented) webkit.messageHandlers.history.postMessage(e.key); }, 0);"
        "});",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, keysWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::history", G_CALLBACK(&PageKeys::historyKey), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, "history", keysWorld);

    // The inspector gets a window of its own, as desktop browsers' developer tools do: attached,
    // it would take half of the page's height inside our window. WebKit opens it attached
    // first; handling that ourselves leaves it nowhere, so it attaches and moves out at once.
    if (developerTools)
        g_signal_connect(webkit_web_view_get_inspector(view), "attach", G_CALLBACK(&PageKeys::attachRequested), nullptr);

    zoomTo(defaultStep);
}

gboolean PageKeys::attachRequested(WebKitWebInspector* inspector, gpointer)
{
    g_idle_add(
        [](gpointer data) -> gboolean {
            webkit_web_inspector_detach(WEBKIT_WEB_INSPECTOR(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(inspector));
    return FALSE;
}

void PageKeys::historyKey(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || ! jsc_value_is_string(value))
        return;
    gchar* key = jsc_value_to_string(value);
    auto* view = static_cast<PageKeys*>(self)->view;
    if (g_strcmp0(key, "ArrowLeft") == 0)
        webkit_web_view_go_back(view);
    else if (g_strcmp0(key, "ArrowRight") == 0)
        webkit_web_view_go_forward(view);
    g_free(key);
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
