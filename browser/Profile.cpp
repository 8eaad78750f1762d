/*
 * Locates the XDG data and cache folders and creates folders that only the current user can use.
 * makePrivateFolder first recurses up to the first existing ancestor. It then creates each missing
 * level with mode 0700, checks with lstat that the result is a real directory owned by the
 * effective user, and tightens its rights when group or others have any.
 */
#include "Profile.h"

#include "resources/Xdg.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace QB::Browser
{
juce::File xdgDataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
juce::File xdgCacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

bool makePrivateFolder(const juce::File& folder)
{
    const auto parent = folder.getParentDirectory();
    // parent != folder stops the recursion at the root, whose parent is itself; missing ancestors
    // are made private as well.
    if (parent != folder && ! parent.isDirectory() && ! makePrivateFolder(parent))
        return false;

    const auto path = folder.getFullPathName().toStdString();
    // EEXIST is accepted because the type and owner checks below decide whether an existing folder
    // may be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat info {};
    // lstat does not follow links, so a symbolic link at the path fails S_ISDIR even when it
    // points to a directory.
    if (::lstat(path.c_str(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // An older folder may have been made with the umask's looser rights.
    return (info.st_mode & 0077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

} // namespace QB::Browser
