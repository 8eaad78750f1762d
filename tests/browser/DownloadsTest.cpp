// How the helper names what a page downloads: nothing outside the download folder, nothing
// overwritten, and the folder xdg-user-dir names.
#include "browser/helper/Downloads.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace QB::Browser::Helper;

namespace
{
// Creates a new, uniquely named folder under the temporary directory; g_mkdtemp fills in the
// XXXXXX in place, so the pattern becomes the folder's path, or an empty string on failure.
std::string makeFolder()
{
    std::string pattern = g_get_tmp_dir() + std::string("/qb-downloads-XXXXXX");
    return g_mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Reads a whole file into a string; a file that cannot be opened reads as empty.
std::string read(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(HelperDownloads, HostileSuggestedNamesBecomePlainFileNames)
{
    const struct
    {
        std::string suggested, expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/absolute/name.txt", "name.txt"},
        {"..", "download"},
        {".hidden", "hidden"},
        {"", "download"},
        {"a\\b\nc\x7f.txt", "a_b_c_.txt"},
        {"trailing. . ", "trailing"},
        {"bad \xff utf8.txt", "bad \xef\xbf\xbd utf8.txt"},
        {std::string(300, 'x') + ".txt", std::string(200, 'x')},
        {std::string(199, 'x') + "\xc3\xa9z", std::string(199, 'x')}, // never half a character
    };
    // In the last two cases, 300 x's plus ".txt" are cut to 200 bytes, extension and all. With 199
    // x's, cutting at 200 bytes would split the two-byte "é", so the whole character is dropped
    // and 199 bytes remain.
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.suggested), c.expected) << c.suggested;
}

TEST(HelperDownloads, FreeNamesNeverReplaceAFileOrFollowALink)
{
    const auto folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    // A real file and a dangling link take the first two names, so the first free one is "(2)".
    // Each call reserves its name, so the next call gets the following number.
    std::ofstream(folder + "/song.wav") << "mine";
    ASSERT_EQ(symlink("/tmp/qb-downloads-elsewhere", (folder + "/song (1).wav").c_str()), 0);

    EXPECT_EQ(reserveFreeName(folder, "song.wav"), folder + "/song (2).wav");
    EXPECT_EQ(reserveFreeName(folder, "song.wav"), folder + "/song (3).wav");
    EXPECT_EQ(reserveFreeName(folder, "README"), folder + "/README");
    EXPECT_EQ(reserveFreeName(folder, "README"), folder + "/README (1)");
    EXPECT_EQ(read(folder + "/song.wav"), "mine");
    // The link's target still does not exist, so nothing was created through the link.
    EXPECT_FALSE(g_file_test("/tmp/qb-downloads-elsewhere", G_FILE_TEST_EXISTS));
    // A folder that does not exist yields an empty string.
    EXPECT_EQ(reserveFreeName(folder + "/missing", "x"), "");

    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(HelperDownloads, TheFolderIsXdgUserDirsOrDownloadsInHome)
{
    const auto home = makeFolder();
    ASSERT_FALSE(home.empty());
    const std::string oldHome = g_getenv("HOME") != nullptr ? g_getenv("HOME") : "";
    g_setenv("HOME", home.c_str(), TRUE);
    // With XDG_CONFIG_HOME cleared, the user-dirs.dirs under the temporary HOME's .config is the
    // one read, and "$HOME" in it stands for that folder.
    g_unsetenv("XDG_CONFIG_HOME");

    // Unconfigured, xdg-user-dir answers with the home folder itself: that is no download folder.
    EXPECT_EQ(userDownloadFolder(), home + "/Downloads");
    g_mkdir((home + "/.config").c_str(), 0700);
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
    EXPECT_EQ(userDownloadFolder(), home + "/Incoming");

    g_setenv("HOME", oldHome.c_str(), TRUE);
    const std::string command = "rm -rf '" + home + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
