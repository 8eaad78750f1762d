#include "bridge/ExportCommands.h"

#include "audio/Preferences.h"
#include "bridge/ExportProgress.h"
#include "bridge/PayloadReads.h"
#include "resources/Log.h"
#include "resources/Utf8.h"

namespace QB::GUI::Commands
{

namespace
{
juce::File folderFor(const Audio::Project& project)
{
    // The folder choice may write the path on the message thread meanwhile; the accessor locks.
    return Audio::exportFolder(Audio::Preferences::getInstance()->getPath(), project);
}

// What became of an export: the engine's result, or its refusal before writing.
Audio::ExportResult run(const std::function<Audio::ExportResult()>& work)
{
    try
    {
        return work();
    }
    catch (const Audio::ExportError& e)
    {
        Audio::ExportResult refused;
        refused.written = false;
        refused.message = e.what();
        return refused;
    }
}

// One line per export for the user's log: what was asked for and which files came out.
void logExport(const juce::String& what, const Audio::ExportResult& result, const juce::File& folder,
               const Audio::FileList& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add(f.getFileName());
    const auto state = ! result.written        ? "failed (" + QB::utf8(result.message) + "), "
                       : result.missing.empty() ? juce::String()
                                                : juce::String("incomplete, ");
    Log::write("export " + what + ": " + state + juce::String(files.size()) + " file(s) in " + folder.getFullPathName()
               + (names.isEmpty() ? juce::String() : ": " + names.joinIntoString(", ")));
}

nlohmann::json preparedEvent(const std::string& type, const std::string& id, const Audio::ExportResult& result)
{
    nlohmann::json event = { { "type", type }, { "id", id } };
    if (! result.written)
    {
        event["status"] = "error";
        event["message"] = result.message;
    }
    else if (! result.missing.empty())
    {
        event["status"] = "incomplete";
        event["missing"] = result.missing;
    }
    else
    {
        event["status"] = "ready";
    }
    return event;
}
} // namespace

void exportProject(const nlohmann::json& payload, ExportState state)
{
    // at() fails for a payload that is neither null nor an object, as for every other command.
    const bool absent = payload.is_null() || (payload.is_object() && ! payload.contains("sources"));
    const auto list = absent ? nlohmann::json() : payload.at("sources");

    ExportProgress progress(state.sendProgress, "", "sources", state.cancel, 1);
    {
        const juce::ScopedLock held(state.lock);
        state.sourceCache = Audio::parseSources(list, state.sourceCache, {}, progress.job(0));
    }
    progress.finish();
}

nlohmann::json prepareFile(const nlohmann::json& payload, ExportState state)
{
    const auto type = readText(payload, "type");
    // The id is not read yet (see below): progress of a track export carries it once known.
    const auto maybeId = Audio::exportKindOf(type) == Audio::ExportKind::track && payload.is_object()
                                 && payload.contains("id") && payload["id"].is_string()
                             ? payload["id"].get<std::string>()
                             : std::string();
    ExportProgress progress(state.sendProgress, maybeId, type, state.cancel, 2);
    const auto project = Audio::parseProject(payload.at("exportData"), {}, progress.job(0));
    readText(payload, "format"); // must be text, but every export is WAV

    std::string id;
    Audio::ExportResult result;
    {
        const juce::ScopedLock held(state.lock);
        // Read under the lock but before any list is emptied, so a bad id still changes nothing.
        if (Audio::exportKindOf(type) == Audio::ExportKind::track)
            id = readText(payload, "id");
        const auto folder = folderFor(project);
        const auto key = Audio::preparedFileKey(type, id);
        result = run([&] { return Audio::prepareFile(type, id, project, state.sourceCache, folder,
                                                     state.preparedFiles, progress.job(1)); });
        const auto recorded = state.preparedFiles.find(key);
        logExport(QB::utf8(type) + (id.empty() ? "" : " " + QB::utf8(id)),
                  result, folder, recorded != state.preparedFiles.end() ? recorded->second : Audio::FileList());
    }
    progress.finish();
    return preparedEvent(type, id, result);
}

std::string exportFileKey(const nlohmann::json& payload)
{
    const auto id = readText(payload, "id");
    const auto type = readText(payload, "type");
    return Audio::draggedFileKey(type, id);
}

std::string exportRegion(const nlohmann::json& payload, ExportState state)
{
    const auto regionId = payload.is_object() && payload.contains("regionId") && payload["regionId"].is_string()
                              ? payload["regionId"].get<std::string>()
                              : std::string();
    ExportProgress progress(state.sendProgress, regionId, "region", state.cancel, 2);
    const auto project = Audio::parseProject(payload.at("exportData"), {}, progress.job(0));
    readText(payload, "regionId");
    const auto trackId = readText(payload, "trackId");

    {
        const juce::ScopedLock held(state.lock);
        const auto folder = folderFor(project);
        auto& files = state.preparedFiles[regionId];
        const auto result = run([&] {
            files.clear(); // a refusal before writing leaves nothing recorded either
            return Audio::exportRegion(project, state.sourceCache, regionId, trackId, folder, files, progress.job(1));
        });
        logExport("region " + QB::utf8(regionId), result, folder, files);
    }
    progress.finish();
    return regionId;
}

juce::StringArray recordedPaths(const Audio::PreparedFiles& preparedFiles, const std::string& key)
{
    juce::StringArray paths;
    if (const auto it = preparedFiles.find(key); it != preparedFiles.end())
        for (const auto& file : it->second)
            paths.add(file.getFullPathName());
    return paths;
}

} // namespace QB::GUI::Commands
