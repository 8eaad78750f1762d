/*
 * Rewrites WebKit's page context menu before it is shown. Navigation items are removed.
 * Open-in-new-window and download items are replaced by items bound to two string-parameter
 * GActions that carry the hit URI. Separators left stray are then dropped. The actions lead to
 * open, which asks the app over the link for a new window, and to download, which notes the URI
 * with PageDownloads and then has WebKit start the download. With developer tools no handler is
 * connected, so WebKit's menu is shown unchanged.
 */
#include "ContextMenu.h"

#include <string>

namespace QB::Browser::Helper
{
namespace
{
// Turns null into an empty string, so absent hit URIs and page URIs still make valid strings and
// variants.
std::string text(const char* s)
{
    return s != nullptr ? s : "";
}
} // namespace

ContextMenu::ContextMenu(WebKitWebView* v, Link& l, PageDownloads& d, bool developerTools)
    : view(v), link(l), downloads(d)
{
    // The URI comes as each menu item's target, so one action serves every link, image and media
    // item of its kind.
    openAction = g_simple_action_new("quibbet-open", G_VARIANT_TYPE_STRING);
    downloadAction = g_simple_action_new("quibbet-download", G_VARIANT_TYPE_STRING);
    // Unary + turns the captureless lambdas into plain function pointers for G_CALLBACK; `this`
    // arrives as the user data.
    g_signal_connect(openAction, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* uri, gpointer self) {
                         static_cast<ContextMenu*>(self)->open(g_variant_get_string(uri, nullptr));
                     }),
                     this);
    g_signal_connect(downloadAction, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* uri, gpointer self) {
                         static_cast<ContextMenu*>(self)->download(g_variant_get_string(uri, nullptr));
                     }),
                     this);

    if (! developerTools)
        g_signal_connect(view, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer self) { return static_cast<ContextMenu*>(self)->onMenu(menu, hit); }),
                         this);
}

ContextMenu::~ContextMenu()
{
    g_object_unref(openAction);
    g_object_unref(downloadAction);
}

gboolean ContextMenu::onMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit)
{
    // Each is empty when the click was not on that kind of target.
    const auto link = text(webkit_hit_test_result_get_link_uri(hit));
    const auto image = text(webkit_hit_test_result_get_image_uri(hit));
    const auto media = text(webkit_hit_test_result_get_media_uri(hit));

    // Walks a shallow copy, because the menu's own list changes as items are inserted and removed.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i != nullptr; i = i->next)
    {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        const char* label = nullptr;
        GSimpleAction* action = nullptr;
        std::string target;

        switch (webkit_context_menu_item_get_stock_action(item))
        {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
                // Navigation items are dropped; `continue` skips the replacement step below.
                webkit_context_menu_remove(menu, item);
                continue;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
                label = "Open Link in New _Window", action = openAction, target = link;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
                label = "Open _Image in New Window", action = openAction, target = image;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
                label = "Open _Video in New Window", action = openAction, target = media;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
                label = "Open _Audio in New Window", action = openAction, target = media;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
                label = "_Download Linked File", action = downloadAction, target = link;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                label = "Sa_ve Image As", action = downloadAction, target = image;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
                label = "Download _Video", action = downloadAction, target = media;
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                label = "Download _Audio", action = downloadAction, target = media;
                break;
            default:
                // Every other item, the editing ones included, stays as WebKit built it.
                continue;
        }

        // WebKit's own items would open a window inside the helper, or save silently.
        auto* replacement = webkit_context_menu_item_new_from_gaction(G_ACTION(action), label,
                                                                      g_variant_new_string(target.c_str()));
        // The original's index is looked up again each time, since earlier removals shift
        // positions. The replacement takes that index and the original is then removed, so menu
        // order is kept.
        webkit_context_menu_insert(menu, replacement, g_list_index(webkit_context_menu_get_items(menu), item));
        webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);

    // No separator left first, last or doubled where navigation items were.
    bool previousSeparator = true;
    GList* left = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = left; i != nullptr; i = i->next)
    {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && (previousSeparator || i->next == nullptr))
            webkit_context_menu_remove(menu, item);
        else
            previousSeparator = separator;
    }
    g_list_free(left);

    // Returning TRUE from "context-menu" tells WebKit not to show the menu.
    return webkit_context_menu_get_n_items(menu) == 0; // nothing left: no empty menu
}

void ContextMenu::open(const std::string& uri)
{
    // Null before any page has loaded; text() turns it into an empty source.
    const char* current = webkit_web_view_get_uri(view);
    // A menu choice is the user's own gesture and request, whichever frame shows the link, as in
    // any browser; the app's gate still judges the page and the rate.
    link.send({{"t", Protocol::ToApp::newWindow},
               {"url", uri},
               {"gesture", true},
               {"source", text(current)},
               {"topFrame", true}});
}

void ContextMenu::download(const std::string& uri)
{
    // The user chose it from the menu: as much a click as one on the link itself.
    downloads.noteNavigation(uri, true);
    // webkit_web_view_download_uri returns a new reference; only that reference is dropped here.
    if (auto* started = webkit_web_view_download_uri(view, uri.c_str()))
        g_object_unref(started);
}

} // namespace QB::Browser::Helper
