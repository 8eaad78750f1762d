#pragma once

#include "audio/Exports.h"

#include <nlohmann/json.hpp>

#include <string>

// The export commands' work on the main component's export state. Each reads its payload in a
// fixed order and throws the JSON library's error at the first bad read; every read that can
// fail comes before the state changes, so a failed command leaves the cache and the record as
// they were. Called on the bridge worker, one command at a time.
namespace QB::GUI::Commands
{

// The main component's export state: `lock` guards the other two.
struct ExportState
{
    juce::CriticalSection& lock;
    Audio::PreparedFiles& preparedFiles;
    Audio::Sources& sourceCache;
};

// "exportProject": replaces the cache by the sources of "sources", reusing unchanged ones and
// downloading the rest, under the lock for the whole download. A null payload, or an object
// without "sources", empties the cache; any other payload fails.
void exportProject(const nlohmann::json& payload, ExportState state);

// "prepareFile": renders "type" (with "id" for a track) of the project "exportData" into the
// project's folder under the download folder and records the files. Returns the payload of
// "onFilePrepared".
nlohmann::json prepareFile(const nlohmann::json& payload, ExportState state);

// "exportFile": the export key whose files are to be dragged ("id" and "type" both required).
std::string exportFileKey(const nlohmann::json& payload);

// "exportRegion": writes the cached source "regionId" cut to the first audible region of track
// "trackId" and records it under "regionId", which it returns for the drag.
std::string exportRegion(const nlohmann::json& payload, ExportState state);

// Full paths of the files recorded under `key`, in writing order; none for an unknown key.
juce::StringArray recordedPaths(const Audio::PreparedFiles& preparedFiles, const std::string& key);

} // namespace QB::GUI::Commands
