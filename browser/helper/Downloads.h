#pragma once

#include <string>

namespace QB::Browser::Helper
{

// Where page downloads go: the user's download folder, under a name that no file there has
// yet, as a browser would do it (PageDownloads decides which downloads run).

// `xdg-user-dir DOWNLOAD`, or ~/Downloads when that names no folder of its own.
std::string userDownloadFolder();

// The suggested name reduced to a plain file name: no folder parts, no control characters,
// no leading dots, valid UTF-8, not empty.
std::string safeFileName(const std::string& suggested);

// Creates an empty file named `name`, or "stem (n).ext" when that is taken, in `folder`, and
// returns its path; empty when none can be created. Creating it is what reserves the name.
std::string reserveFreeName(const std::string& folder, const std::string& name);

} // namespace QB::Browser::Helper
