/*
 * Picks where a page download is written: the XDG download folder, a file name cleaned of folder
 * parts and odd characters, and a path reserved by creating the file exclusively. reserveFreeName
 * takes a folder and a name such as the other two return, and hands back a path that now exists as
 * an empty file.
 */
#include "Downloads.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace QB::Browser::Helper
{

std::string userDownloadFolder()
{
    const std::string home = g_get_home_dir();
    gchar* out = nullptr;
    gint status = 0;
    // Runs synchronously through PATH with stderr discarded. Its output counts only when the
    // process exits with status 0.
    const gchar* argv[] = {"xdg-user-dir", "DOWNLOAD", nullptr};

    std::string folder;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                     &status, nullptr)
        && g_spawn_check_wait_status(status, nullptr) && out != nullptr)
    {
        // Strips the trailing newline in place.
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
    // For example, "  ..notes" becomes "notes". When the name is only dots and spaces, npos erases
    // everything, and "..." ends up as "download".
    name.erase(0, name.find_first_not_of(". "));
    while (! name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();

    // File systems take 255 bytes; leave room for " (n)". Cut on a character boundary.
    if (name.size() > 200)
    {
        std::size_t cut = 200;
        // Steps back past UTF-8 continuation bytes (10xxxxxx), so name[cut] starts a character and
        // resize drops it whole.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name.empty() ? "download" : name;
}

std::string reserveFreeName(const std::string& folder, const std::string& name)
{
    const auto dot = name.find_last_of('.');
    // A dot at index 0 is not taken as an extension. For example, "report.tar.gz" splits into
    // "report.tar" and ".gz", and its second try is "report.tar (1).gz".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const auto stem = hasExtension ? name.substr(0, dot) : name;
    const auto extension = hasExtension ? name.substr(dot) : std::string();

    for (int n = 0; n < 10000; ++n)
    {
        const auto candidate = folder + "/" + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        // O_EXCL makes the check and the reservation one step: the open fails if the name exists.
        // O_NOFOLLOW refuses a symlink at the final path component.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
        {
            ::close(fd);
            return candidate;
        }
        // Any failure other than a taken name, such as a missing folder, ends the search with an
        // empty path.
        if (errno != EEXIST)
            return {};
    }
    // Also empty when all 10000 candidates are taken.
    return {};
}

} // namespace QB::Browser::Helper
