/*
 * Decides which downloads a page may run, and runs them: WebKit's "download-started" reaches
 * started(), which lets a download through only when checked in by home.contains or when its
 * address matches a click noted by noteNavigation in the last ten seconds. Then the per-download
 * signals drive one Active entry each, kept in `active`: decideDestination reserves the file and
 * adds a bar row, receivedData enforces the size and disk limits every few megabytes, and failed
 * or finished takes the entry out. stop() is the single way this code ends a download early, and
 * it always leaves the entry gone, whether WebKit reports the cancel or not.
 */
#include "PageDownloads.h"

#include "Downloads.h"

#include <glib/gstdio.h>

#include <sys/statvfs.h>

namespace QB::Browser::Helper
{
namespace
{
// Size of data between progress updates and disk checks (8 MiB); it is also the room each check
// asks for.
constexpr std::uint64_t checkEvery = 8u << 20;
// How long a click lets its address download, in microseconds, the unit of g_get_monotonic_time.
constexpr gint64 clickLasts = 10 * G_USEC_PER_SEC;

// Empty when the download has no request or the request has no address.
std::string requestUri(WebKitDownload* download)
{
    auto* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// "/a/b/file" gives "/a/b"; "/file" and a bare "file" give "/".
std::string parentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}
} // namespace

// Example: a 100 GB disk with 10 GB available and 6 GB asked leaves 4 GB, under the 5 GB
// twentieth, so false. f_bavail counts only what an unprivileged user may use.
bool roomFor(const std::string& folder, std::uint64_t bytes)
{
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0)
        return false;
    const auto total = std::uint64_t(disk.f_blocks) * disk.f_frsize;
    const auto free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    return free >= bytes && free - bytes >= total / 20;
}

// WebKit calls back with this object as user data and nothing here disconnects, so this object
// must live as long as the context may raise the signal.
PageDownloads::PageDownloads(WebKitWebContext* context, Link& l, const TrustedOrigins& h) : link(l), home(h)
{
    g_signal_connect(context, "download-started", G_CALLBACK(&PageDownloads::startedThunk), this);
}

PageDownloads::~PageDownloads()
{
    // Each running download is cancelled and its file removed.
    cancelAll();
}

GtkWidget* PageDownloads::wrap(GtkWidget* page)
{
    // Until wrap runs, bar is null: downloads then get no row (row stays 0) and every bar call is
    // skipped.
    bar = std::make_unique<DownloadBar>(page);
    return bar->widget();
}

void PageDownloads::noteNavigation(const std::string& uri, bool userGesture)
{
    if (! userGesture)
        return;
    const auto now = g_get_monotonic_time();
    // Entries are added in time order, so stale ones sit at the front; this also keeps the list at
    // 32 or fewer after the push.
    while (! clicked.empty() && (clicked.size() >= 32 || now - clicked.front().second > clickLasts))
        clicked.pop_front();
    clicked.emplace_back(uri, now);
}

bool PageDownloads::clickedRecently(const std::string& uri) const
{
    const auto now = g_get_monotonic_time();
    for (const auto& [address, when] : clicked)
        if (address == uri && now - when <= clickLasts)
            return true;
    return false;
}

void PageDownloads::cancelAll()
{
    // Ends because stop() always takes the entry out, through "failed" or directly.
    while (! active.empty())
        stop(active.begin()->first, "the browser closed");
}

void PageDownloads::log(const std::string& line)
{
    link.send({{"t", Protocol::ToApp::log}, {"text", line}});
}

void PageDownloads::started(WebKitDownload* download)
{
    const auto uri = requestUri(download);
    // A blob or file made by the page carries the page's origin after "blob:".
    const auto origin = uri.rfind("blob:", 0) == 0 ? uri.substr(5) : uri;

    // The origin test uses the address without "blob:", the click test the full request address;
    // either one lets the download through.
    if (! home.contains(origin) && ! clickedRecently(uri))
    {
        log("download refused: " + uri.substr(0, 2000) + " (not from the web app, and not asked for by a click)");
        webkit_download_cancel(download);
        return;
    }

    active[download].download = download;
    // Only admitted downloads get these handlers, so every later callback can expect an entry in
    // `active`, though each still checks.
    g_signal_connect(download, "decide-destination", G_CALLBACK(&PageDownloads::decideDestinationThunk), this);
    g_signal_connect(download, "received-data", G_CALLBACK(&PageDownloads::receivedDataThunk), this);
    g_signal_connect(download, "failed", G_CALLBACK(&PageDownloads::failedThunk), this);
    g_signal_connect(download, "finished", G_CALLBACK(&PageDownloads::finishedThunk), this);
}

bool PageDownloads::decideDestination(WebKitDownload* download, const std::string& suggested)
{
    auto it = active.find(download);
    // TRUE also for downloads already gone, so no other handler picks a destination for them.
    if (it == active.end())
        return TRUE;
    auto& item = it->second;

    const auto folder = userDownloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    item.name = safeFileName(suggested);

    auto* response = webkit_download_get_response(download);
    // 0 when WebKit has no response or no length, which makes the room check test only the
    // twentieth.
    const auto announced = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (announced > maxBytes)
    {
        stop(download, "larger than 4 GiB");
        return TRUE;
    }
    if (! roomFor(folder, announced))
    {
        stop(download, "too little room on the disk");
        return TRUE;
    }

    const auto path = reserveFreeName(folder, item.name);
    if (path.empty())
    {
        stop(download, "no place in the download folder");
        return TRUE;
    }
    item.path = path;
    // Takes the name back from the reserved path, so the bar and the log show the file as it lies
    // on disk.
    item.name = path.substr(path.find_last_of('/') + 1);
    // First progress update and disk check after 8 MiB.
    item.nextCheck = checkEvery;

    // The empty file we made holds the name; the download replaces it.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // Needed because the reserved file already exists at the destination.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);

    if (bar != nullptr)
        item.row = bar->add(item.name, [this, download] { stop(download, nullptr); });
    log("download started: " + item.name + " in " + folder);
    return TRUE;
}

void PageDownloads::receivedData(WebKitDownload* download, std::uint64_t length)
{
    auto it = active.find(download);
    if (it == active.end())
        return;
    auto& item = it->second;
    item.received += length;

    if (item.received > maxBytes)
        return stop(download, "past 4 GiB");
    if (item.received < item.nextCheck)
        return;
    // Example: a chunk taking received to 9 MiB sets the next check at 17 MiB, so checks come
    // about every 8 MiB whatever the chunk sizes.
    item.nextCheck = item.received + checkEvery;
    if (bar != nullptr)
        bar->update(item.row, item.received);
    // Asks for room for another 8 MiB, the most expected before the next check.
    if (! roomFor(parentFolder(item.path), checkEvery))
        stop(download, "the disk is nearly full");
}

void PageDownloads::stop(WebKitDownload* download, const char* reason)
{
    auto it = active.find(download);
    if (it == active.end())
        return;
    // Set before the cancel so that failed(), which the cancel may call at once, logs this reason
    // rather than an error.
    it->second.stopReason = reason != nullptr ? reason : "cancelled";
    // Raises "failed" (with "cancelled") at once, which removes the file and the row.
    g_object_ref(download);
    webkit_download_cancel(download);
    // Should the engine not report it, the entry goes anyway.
    if (active.count(download) != 0)
        failed(download, nullptr);
    g_object_unref(download);
}

void PageDownloads::failed(WebKitDownload* download, const GError* error)
{
    auto it = active.find(download);
    if (it == active.end())
        return;
    // Moved out and erased first, so the "finished" that may follow finds nothing and does not log
    // twice.
    auto item = std::move(it->second);
    active.erase(it);

    // A broken or stopped download leaves no half file (nor our empty placeholder) behind.
    if (! item.path.empty())
    {
        g_unlink(item.path.c_str());
        // Also removes the in-progress file WebKit keeps with the ".wkdownload" suffix.
        g_unlink((item.path + ".wkdownload").c_str());
    }
    if (bar != nullptr && item.row != 0)
        bar->remove(item.row);

    // A download stopped before a destination was chosen has no name, so its address stands in,
    // cut to 2000 characters.
    const auto name = item.name.empty() ? requestUri(download).substr(0, 2000) : item.name;
    // "cancelled" is what stop() records when no reason was given, as from the bar's Cancel.
    if (item.stopReason != nullptr && std::string(item.stopReason) == "cancelled")
        log("download cancelled: " + name);
    else if (item.stopReason != nullptr)
        log("download stopped: " + name + " (" + item.stopReason + ")");
    else
        log("download failed: " + name + " (" + (error != nullptr ? error->message : "unknown error") + ")");
}

void PageDownloads::finished(WebKitDownload* download)
{
    // Also raised after "failed", which has taken the entry already.
    auto it = active.find(download);
    if (it == active.end())
        return;
    auto item = std::move(it->second);
    active.erase(it);
    if (bar != nullptr && item.row != 0)
        bar->remove(item.row);
    // The size logged is what WebKit counted, not the `received` total kept here.
    log("download finished: " + item.name + " (" + std::to_string(webkit_download_get_received_data_length(download))
        + " bytes)");
}

void PageDownloads::startedThunk(WebKitWebContext*, WebKitDownload* download, gpointer self)
{
    // `self` is the PageDownloads passed to g_signal_connect.
    static_cast<PageDownloads*>(self)->started(download);
}

gboolean PageDownloads::decideDestinationThunk(WebKitDownload* download, gchar* suggested, gpointer self)
{
    // A missing suggested name becomes "", left to safeFileName.
    return static_cast<PageDownloads*>(self)->decideDestination(download, suggested != nullptr ? suggested : "");
}

void PageDownloads::receivedDataThunk(WebKitDownload* download, guint64 length, gpointer self)
{
    static_cast<PageDownloads*>(self)->receivedData(download, length);
}

void PageDownloads::failedThunk(WebKitDownload* download, GError* error, gpointer self)
{
    static_cast<PageDownloads*>(self)->failed(download, error);
}

void PageDownloads::finishedThunk(WebKitDownload* download, gpointer self)
{
    static_cast<PageDownloads*>(self)->finished(download);
}

} // namespace QB::Browser::Helper
