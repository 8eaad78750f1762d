#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace QB::GUI::Commands
{

// Opens the native folder dialog ("Choose a directory", always starting at <music>/Quibbet,
// which is created first) into `chooser`, replacing the previous one: a dialog still open then
// closes and its choice is never taken. When the user picks a folder it becomes the download
// folder, is saved, and `announce` runs; a cancel does nothing. Message thread only.
void openFolderDialog(std::unique_ptr<juce::FileChooser>& chooser, juce::Component& parent,
                      std::function<void()> announce);

// The payload of "onDownloadDefaultPathSet": {"path": <the download folder's full path>}.
nlohmann::json downloadFolderEvent();

} // namespace QB::GUI::Commands
