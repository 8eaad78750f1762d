#pragma once

#include "DownloadBar.h"
#include "Link.h"
#include "MessageGate.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace QB::Browser::Helper
{

// What pages download. A download starts only when it comes from the web app's own origin or
// from a navigation the user started (a click); a frame or page on its own gets nothing. Each
// runs in the user's download folder under a free name (Downloads.h), shows in the bar with a
// Cancel, stops at maxBytes or before the disk would have less than a twentieth free, and is
// logged in the app's log. A download that fails or is cancelled leaves no file.
class PageDownloads
{
public:
    static constexpr std::uint64_t maxBytes = std::uint64_t(4) << 30;

    PageDownloads(WebKitWebContext* context, Link& link, const TrustedOrigins& home);
    ~PageDownloads();

    // Puts the page where the bar can cover its corner; the result goes where the page went.
    GtkWidget* wrap(GtkWidget* page);

    // Every navigation the page makes, with whether the user started it.
    void noteNavigation(const std::string& uri, bool userGesture);

    // Stops every running download and removes its file (the helper is about to end).
    void cancelAll();

private:
    struct Active
    {
        WebKitDownload* download = nullptr;
        std::string name, path;
        DownloadBar::Id row = 0;
        std::uint64_t received = 0, nextCheck = 0;
        const char* stopReason = nullptr; // ours, when we stop it
    };

    void started(WebKitDownload* download);
    bool decideDestination(WebKitDownload* download, const std::string& suggested);
    void receivedData(WebKitDownload* download, std::uint64_t length);
    void failed(WebKitDownload* download, const GError* error);
    void finished(WebKitDownload* download);
    void stop(WebKitDownload* download, const char* reason);
    bool clickedRecently(const std::string& uri) const;
    void log(const std::string& line);

    static void startedThunk(WebKitWebContext*, WebKitDownload*, gpointer);
    static gboolean decideDestinationThunk(WebKitDownload*, gchar*, gpointer);
    static void receivedDataThunk(WebKitDownload*, guint64, gpointer);
    static void failedThunk(WebKitDownload*, GError*, gpointer);
    static void finishedThunk(WebKitDownload*, gpointer);

    Link& link;
    const TrustedOrigins& home;
    std::unique_ptr<DownloadBar> bar;
    std::map<WebKitDownload*, Active> active;
    std::deque<std::pair<std::string, gint64>> clicked; // navigations the user started, and when
};

// True when a file of `bytes` more would leave at least a twentieth of the disk holding
// `folder` free (false when the folder's disk cannot be asked).
bool roomFor(const std::string& folder, std::uint64_t bytes);

} // namespace QB::Browser::Helper
