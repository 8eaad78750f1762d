#pragma once

#include "Link.h"
#include "PageDownloads.h"

#include <webkit2/webkit2.h>

namespace QB::Browser::Helper
{

// The page's context menu. For users: the editing items stay, page navigation goes (the web
// app has its own), "open in new window" asks the app as window.open does, and "download"
// saves to the download folder like any page download. With developer tools: WebKit's menu
// as it is, Inspect included.
class ContextMenu
{
public:
    ContextMenu(WebKitWebView* view, Link& link, PageDownloads& downloads, bool developerTools);
    ~ContextMenu();

private:
    gboolean onMenu(WebKitContextMenu* menu, WebKitHitTestResult* hit);
    void open(const std::string& uri);
    void download(const std::string& uri);

    WebKitWebView* view;
    Link& link;
    PageDownloads& downloads;
    GSimpleAction* openAction;
    GSimpleAction* downloadAction;
};

} // namespace QB::Browser::Helper
