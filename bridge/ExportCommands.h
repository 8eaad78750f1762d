#pragma once

#include "audio/ExportSession.h"

#include <juce_core/juce_core.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

// The export commands: each reads its payload once, here at the bridge's edge, into a typed
// request (throwing the JSON library's error at the first bad read, before anything changes),
// hands it to the export session and turns the outcome into the page's events. Called on the
// bridge's worker for commands in turn, one at a time.
namespace QB::GUI::Commands
{

// The page that called: events go to it alone, and its export is no longer wanted once it has
// gone.
struct CallingPage
{
    std::function<void(const juce::String& event, const nlohmann::json& data)> send = [](const juce::String&,
                                                                                       const nlohmann::json&) {};
    std::function<bool()> shown = [] { return true; };
};

// The payloads, read. "exportProject": "sources", or none for a null payload or an object
// without it; "prepareFile": "type", "exportData", "format" (text, unused: every export is WAV),
// and "id" for a track; "exportRegion": "exportData", "regionId", "trackId"; "exportFile": "id"
// and "type", both text, giving the key to drag.
std::vector<Audio::ListedSource> readSourcesPayload(const nlohmann::json& payload);
Audio::PrepareRequest readPrepareFile(const nlohmann::json& payload);
Audio::RegionRequest readExportRegion(const nlohmann::json& payload);
std::string readExportFileKey(const nlohmann::json& payload);

// "exportProject": fills the session's cache. Progress goes out with type "sources" and an
// empty id.
void exportProject(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page);

// "prepareFile": renders and records, then sends "onFilePrepared" {"type", "id", "status"}:
// "ready" when every file was written and every source present, "incomplete" (with "missing":
// the source ids) when written without some sources, "error" (with "message" for the user) when
// a file could not be written, "cancelled" when stopped by a cancel. Progress goes out under the
// same type and id.
void prepareFile(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page);

// "exportRegion": writes the region and returns its id, the key to drag. Progress goes out
// with type "region" and the region id.
std::string exportRegion(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page);

// Full paths of the files recorded under `key`, in writing order; none for an unknown key.
juce::StringArray recordedPaths(const Audio::ExportSession& session, const std::string& key);

} // namespace QB::GUI::Commands
