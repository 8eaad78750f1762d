#pragma once

#include "audio/Exports.h"

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

// The export commands' work on the main component's export state. Each reads its payload in a
// fixed order and throws the JSON library's error at the first bad read; every read that can
// fail comes before the state changes, so a failed command leaves the cache and the record as
// they were. Called on the bridge worker, one command at a time.
namespace QB::GUI::Commands
{

// The main component's export state: `lock` guards the two after it. `cancel` stops every
// download and export of the component, running or to come; `sendProgress` hands an
// "onExportProgress" payload to the page (any thread).
struct ExportState
{
    juce::CriticalSection& lock;
    Audio::PreparedFiles& preparedFiles;
    Audio::Sources& sourceCache;
    Audio::CancelFlag* cancel = nullptr;
    std::function<void(const nlohmann::json&)> sendProgress = [](const nlohmann::json&) {};
};

// "exportProject": replaces the cache by the sources of "sources", reusing unchanged ones and
// downloading the rest, under the lock for the whole download. A null payload, or an object
// without "sources", empties the cache; any other payload fails. Progress goes out with type
// "sources" and an empty id.
void exportProject(const nlohmann::json& payload, ExportState state);

// "prepareFile": renders "type" (with "id" for a track) of the project "exportData" into the
// project's folder under the download folder and records the files written. Returns the payload
// of "onFilePrepared": "type", "id" and "status", which is "ready" when every file was written
// and every source present, "incomplete" (with "missing": the source ids) when the files were
// written without some sources, and "error" (with "message" for the user) when a file could not
// be written. Progress goes out under the same type and id.
nlohmann::json prepareFile(const nlohmann::json& payload, ExportState state);

// "exportFile": the export key whose files are to be dragged ("id" and "type" both required).
std::string exportFileKey(const nlohmann::json& payload);

// "exportRegion": writes the cached source "regionId" cut to the first audible region of track
// "trackId" and records it under "regionId", which it returns for the drag. A file that could not
// be written is not recorded, so nothing is dragged. Progress goes out with type "region" and the
// region id.
std::string exportRegion(const nlohmann::json& payload, ExportState state);

// Full paths of the files recorded under `key`, in writing order; none for an unknown key.
juce::StringArray recordedPaths(const Audio::PreparedFiles& preparedFiles, const std::string& key);

} // namespace QB::GUI::Commands
