#include "bridge/ExportCommands.h"

#include "audio/Preferences.h"
#include "bridge/PayloadReads.h"
#include "resources/Log.h"

namespace QB::GUI::Commands
{

namespace
{
juce::File folderFor(const Audio::Project& project)
{
    // The folder choice may write the path on the message thread meanwhile; the accessor locks.
    return Audio::exportFolder(Audio::Preferences::getInstance()->getPath(), project);
}

// One line per export for the user's log: what was asked for and which files came out.
void logExport(const juce::String& what, bool complete, const juce::File& folder, const Audio::FileList& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add(f.getFileName());
    Log::write("export " + what + ": " + (complete ? "" : "incomplete, ") + juce::String(files.size()) + " file(s) in "
               + folder.getFullPathName() + (names.isEmpty() ? juce::String() : ": " + names.joinIntoString(", ")));
}
} // namespace

void exportProject(const nlohmann::json& payload, ExportState state)
{
    // at() fails for a payload that is neither null nor an object, as for every other command.
    const bool absent = payload.is_null() || (payload.is_object() && ! payload.contains("sources"));
    const auto list = absent ? nlohmann::json() : payload.at("sources");

    const juce::ScopedLock held(state.lock);
    state.sourceCache = Audio::parseSources(list, state.sourceCache);
}

nlohmann::json prepareFile(const nlohmann::json& payload, ExportState state)
{
    const auto type = readText(payload, "type");
    const auto project = Audio::parseProject(payload.at("exportData"));
    readText(payload, "format"); // must be text, but every export is WAV

    std::string id;
    {
        const juce::ScopedLock held(state.lock);
        // Read under the lock but before any list is emptied, so a bad id still changes nothing.
        if (Audio::exportKindOf(type) == Audio::ExportKind::track)
            id = readText(payload, "id");
        const auto folder = folderFor(project);
        const bool complete = Audio::prepareFile(type, id, project, state.sourceCache, folder, state.preparedFiles);
        const auto recorded = state.preparedFiles.find(Audio::preparedFileKey(type, id));
        logExport(juce::String::fromUTF8(type.c_str()) + (id.empty() ? "" : " " + juce::String::fromUTF8(id.c_str())),
                  complete, folder, recorded != state.preparedFiles.end() ? recorded->second : Audio::FileList());
    }
    return { { "type", type }, { "id", id }, { "status", "ready" } };
}

std::string exportFileKey(const nlohmann::json& payload)
{
    const auto id = readText(payload, "id");
    const auto type = readText(payload, "type");
    return Audio::draggedFileKey(type, id);
}

std::string exportRegion(const nlohmann::json& payload, ExportState state)
{
    const auto project = Audio::parseProject(payload.at("exportData"));
    const auto regionId = readText(payload, "regionId");
    const auto trackId = readText(payload, "trackId");

    const juce::ScopedLock held(state.lock);
    const auto folder = folderFor(project);
    const bool complete = Audio::exportRegion(project, state.sourceCache, regionId, trackId, folder,
                                              state.preparedFiles[regionId]);
    logExport("region " + juce::String::fromUTF8(regionId.c_str()), complete, folder, state.preparedFiles[regionId]);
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
