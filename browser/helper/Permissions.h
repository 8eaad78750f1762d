#pragma once

#include "Link.h"
#include "MessageGate.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// Answers the page's requests for the microphone, the camera, notifications and reading the
// clipboard. Only the web app's own origin, in the top frame, is ever asked about; the user
// answers in a dialog over the app's window, and the answer is kept per origin and kind in
// the profile (storeFile), so a restart asks nothing again. Everything else is refused.
class Permissions
{
public:
    Permissions(WebKitWebView* view, GtkWidget* plug, Link& link, const TrustedOrigins& trusted, std::string storeFile);
    ~Permissions();

private:
    struct Pending
    {
        WebKitPermissionRequest* request;
        std::string origin, kind;
    };

    gboolean onRequest(WebKitPermissionRequest* request);
    void decide(WebKitPermissionRequest* request, const std::string& origin, const std::string& kind, bool allow,
                const char* why);
    void askNext();
    void answered(bool allow);
    void load();
    void save() const;
    const char* remembered(const std::string& origin, const std::string& kind) const;

    static gboolean requestThunk(WebKitWebView*, WebKitPermissionRequest*, gpointer);

    WebKitWebView* view;
    GtkWidget* plug;
    Link& link;
    const TrustedOrigins& trusted;
    std::string storeFile;
    nlohmann::json answers = nlohmann::json::object();
    std::deque<Pending> queue;
    GtkWidget* dialog = nullptr;
};

} // namespace QB::Browser::Helper
