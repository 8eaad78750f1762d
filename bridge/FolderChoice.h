#pragma once

#include "browser/WebBrowserComponent.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace QB::GUI::Commands
{

// Opens the folder dialog ("Choose a directory", always starting at <music>/Quibbet, which is
// created first) over the browser's window; the browser's helper shows it. A dialog still open
// closes and its choice is never taken. When the user picks a folder it becomes the download
// folder, is saved, and `announce` runs; a cancel does nothing. Message thread only.
void openFolderDialog(Browser::WebBrowserComponent& browser, std::function<void()> announce);

// The payload of "onDownloadDefaultPathSet": {"path": <the download folder's full path>}.
nlohmann::json downloadFolderEvent();

} // namespace QB::GUI::Commands
