#pragma once

#include "ContextMenu.h"
#include "DropTarget.h"
#include "DialogOwner.h"
#include "FileDrag.h"
#include "FolderDialog.h"
#include "Link.h"
#include "MessageGate.h"
#include "PageDownloads.h"
#include "PageDrop.h"
#include "PageKeys.h"
#include "Permissions.h"

#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace QB::Browser::Helper
{

// The web view inside a GtkPlug, and the translation between its signals and our messages.
class PageHost
{
public:
    PageHost(Link& link, const nlohmann::json& init);

    void handle(const nlohmann::json& message);

private:
    void load(const nlohmann::json& message);
    void onViewSized(int width, int height);
    void releaseHeldLoads();
    void postForm(const std::string& url, const std::string& body);
    void evaluate(std::int64_t id, const std::string& script, std::optional<std::uint64_t> forGeneration);
    void complete(std::uint64_t generation, const std::string& json);
    void decide(std::int64_t id, bool allow);
    void showErrorPage(const std::string& url, const std::string& text);

    gboolean onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void onLoadChanged(WebKitLoadEvent event);
    gboolean onLoadFailed(const char* uri, GError* error);
    void onScriptMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void messageDone(std::size_t bytes);
    std::string currentUri() const;
    void reportNewWindow(WebKitNavigationAction* action);
    static bool isAttachment(WebKitResponsePolicyDecision* decision);
    void onWebProcessGone(WebKitWebProcessTerminationReason reason);

    static gboolean decidePolicyThunk(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void loadChangedThunk(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean loadFailedThunk(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static GtkWidget* createThunk(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void closeThunk(WebKitWebView*, gpointer);
    static gboolean enterFullscreenThunk(WebKitWebView*, gpointer);
    static gboolean leaveFullscreenThunk(WebKitWebView*, gpointer);
    static void sizeAllocateThunk(GtkWidget*, GdkRectangle*, gpointer);
    static gboolean sizeWaitEndedThunk(gpointer);
    static void webProcessGoneThunk(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static gboolean scriptMessageThunk(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    Link& link;
    std::string token;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<FileDrag> fileDrag;
    std::unique_ptr<PageKeys> keys;
    std::unique_ptr<Permissions> permissions;
    std::unique_ptr<ContextMenu> contextMenu;
    DialogOwner dialogOwner;
    std::unique_ptr<FolderDialog> folderDialog;
    std::unique_ptr<TrustedOrigins> home;
    std::unique_ptr<MessageGate> gate;
    std::unique_ptr<PageDownloads> downloads;
    std::unique_ptr<PageDrop> pageDrop;
    std::unique_ptr<DropTarget> dropTarget;

    // Counts committed documents, so a completion meant for an earlier page is not handed to
    // a later one whose call ids start again from 0.
    std::uint64_t generation = 0;
    std::int64_t nextDecisionId = 1;
    std::map<std::int64_t, WebKitPolicyDecision*> pendingDecisions;
    bool currentLoadFailed = false;
    // New windows the web app's top page named just before asking (address, when).
    std::deque<std::pair<std::string, gint64>> announcedWindows;
    // The page's posts the app has not finished with yet, in the order they went.
    std::deque<std::pair<WebKitScriptMessageReply*, JSCContext*>> unanswered;
    gint64 lastWebProcessCrash = 0;
    // Loads wait for the view's first real size: GTK gives the view 1 x 1 until the plug's resize
    // to its socket comes back from the X server, and a page that runs its scripts in that time
    // sees a 0 x 0 viewport (and lays itself out for it).
    bool sized = false;
    std::deque<nlohmann::json> heldLoads;
    guint sizeWait = 0;
    // Loads of our own making (an error page, a form that posts data) that the app never asked
    // about and must not hear of.
    bool quietLoadActive = false;
    std::string quietUri;
};

} // namespace QB::Browser::Helper
