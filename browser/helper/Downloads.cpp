#include "Downloads.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace QB::Browser::Helper
{
namespace
{
gboolean decideDestination(WebKitDownload* download, gchar* suggested, gpointer)
{
    const auto folder = userDownloadFolder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    const auto path = reserveFreeName(folder, safeFileName(suggested != nullptr ? suggested : ""));

    if (path.empty())
    {
        std::fprintf(stderr, "quibbet-web-helper: no place for a download in %s\n", folder.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }

    // The empty file we made holds the name; the download replaces it.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void failed(WebKitDownload* download, GError*, gpointer)
{
    // A broken or cancelled download leaves no half file (or our empty placeholder) behind.
    if (const char* uri = webkit_download_get_destination(download))
        if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr))
        {
            g_unlink(path);
            g_free(path);
        }
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
}
} // namespace

void saveDownloadsToUserFolder(WebKitWebContext* context)
{
    g_signal_connect(context, "download-started", G_CALLBACK(started), nullptr);
}

std::string userDownloadFolder()
{
    const std::string home = g_get_home_dir();
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"xdg-user-dir", "DOWNLOAD", nullptr};

    std::string folder;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                     &status, nullptr)
        && g_spawn_check_wait_status(status, nullptr) && out != nullptr)
    {
        folder = g_strstrip(out);
    }
    g_free(out);

    // Unconfigured, xdg-user-dir answers with the home folder itself.
    if (folder.empty() || ! g_path_is_absolute(folder.c_str()) || folder == home || folder == home + "/")
        folder = home + "/Downloads";
    return folder;
}

std::string safeFileName(const std::string& suggested)
{
    gchar* valid = g_utf8_make_valid(suggested.c_str(), gssize(suggested.size()));
    std::string name = valid;
    g_free(valid);

    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (auto& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
            c = '_';
    name.erase(0, name.find_first_not_of(". "));
    while (! name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();

    // File systems take 255 bytes; leave room for " (n)". Cut on a character boundary.
    if (name.size() > 200)
    {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name.empty() ? "download" : name;
}

std::string reserveFreeName(const std::string& folder, const std::string& name)
{
    const auto dot = name.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const auto stem = hasExtension ? name.substr(0, dot) : name;
    const auto extension = hasExtension ? name.substr(dot) : std::string();

    for (int n = 0; n < 10000; ++n)
    {
        const auto candidate = folder + "/" + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
        {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace QB::Browser::Helper
