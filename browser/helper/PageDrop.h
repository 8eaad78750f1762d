#pragma once

#include "Link.h"
#include "MessageGate.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// Hands files dropped on the window to the page as the drag events a browser fires: dragenter,
// dragover and dragleave on the element under the pointer, and a drop whose dataTransfer holds
// File objects with the files' bytes. WebKit's own drop handling gives a page no files for a drag
// from another program, so the events are made here. Only the top document of the web app's
// origin gets them. Their bytes come through a scheme of ours that serves, once each, exactly the
// files of the last drop under a random name, read from disk a slice at a time; the script that
// fetches them runs in the bridge's world, so the page never sees the name and no page policy
// blocks it.
class PageDrop
{
public:
    // Before the context has a web view: the scheme must be known to its web processes.
    PageDrop(WebKitWebContext* context, const TrustedOrigins& home, Link& link, const char* bridgeWorld);
    void attach(WebKitWebView* view, GtkWidget* plug);

    // Each answer: whether the page takes the drag, that is, whether it cancelled the dragover
    // (or, for the drop, the last one), as a browser decides between drop and dragleave.
    using Answer = std::function<void(bool taken)>;
    void over(int rootX, int rootY, Answer answer);
    void leave();
    void drop(const std::vector<std::string>& paths, Answer answer);

private:
    struct File
    {
        std::string path, name, type;
        std::int64_t size = 0, modified = 0;
        long nextSlice = 0; // served in order, each once
    };

    bool trustedPage() const;
    bool pagePoint(int rootX, int rootY, double& x, double& y) const;
    void dragEvent(const char* phase, double x, double y, Answer answer);
    void deliver(double x, double y);
    void serve(WebKitURISchemeRequest* request);
    static void serveThunk(WebKitURISchemeRequest* request, gpointer self);

    const TrustedOrigins& home;
    Link& link;
    const char* bridgeWorld;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    // Where the page keeps what it needs between events (the element under the pointer).
    std::string stateKey;
    double lastX = 0, lastY = 0;
    bool inside = false;
    bool refusalNoted = false;
    std::string token;
    std::vector<File> files;
};

} // namespace QB::Browser::Helper
