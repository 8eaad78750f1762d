#include "Exports.h"

#include "resources/Utf8.h"

namespace QB::Audio
{

namespace
{

bool write(const AudioClip& clip, FileList& files, const juce::String& baseName, const juce::File& folder)
{
    return clip.writeWav(uniqueExportFile(files, baseName, folder));
}

} // namespace

ExportKind exportKindOf(const std::string& type)
{
    if (type == "musicians")
        return ExportKind::musicians;
    if (type == "takes")
        return ExportKind::takes;
    if (type == "track")
        return ExportKind::track;
    return ExportKind::mix;
}

std::string preparedFileKey(const std::string& type, const std::string& id)
{
    return exportKindOf(type) == ExportKind::track ? id : type;
}

std::string draggedFileKey(const std::string& type, const std::string& id)
{
    return type == "musicians" || type == "takes" || type == "mix" ? type : id;
}

juce::File exportFolder(const juce::File& downloadFolder, const Project& project)
{
    return downloadFolder.getChildFile(safePathComponent(projectNameText(project)));
}

bool exportMix(const Project& project, const Sources& cache, const juce::File& folder, FileList& files)
{
    files.clear();
    auto clip = silentProjectClip(project);
    for (const auto& [key, track] : project.tracks)
        mixTrack(clip.buffer, cache, track);
    return write(clip, files, projectNameText(project) + "_Mix", folder);
}

bool exportMusicians(const Project& project, const Sources& cache, const juce::File& folder, FileList& files)
{
    files.clear();
    bool ok = true;
    for (const auto& [key, track] : project.tracks)
        ok = write(renderTrack(project, key, cache), files, trackFileBaseName(track, project) + "_Full", folder) && ok;
    return ok;
}

bool exportTakes(const Project& project, const Sources& cache, const juce::File& folder, FileList& files)
{
    auto working = project.sources;
    for (const auto& [id, source] : cache.sources)
        working.sources[id] = source;

    files.clear();
    bool ok = true;
    for (const auto& [key, track] : project.tracks)
        ok = write(renderTrack(project, key, working), files, trackFileBaseName(track, project) + "_" + track.name,
                   folder)
             && ok;
    return ok;
}

bool exportTrack(const Project& project, const Sources& cache, const std::string& id, const juce::File& folder,
                 FileList& files)
{
    if (id.empty())
        return true;
    files.clear();
    const auto key = utf8(id);
    auto clip = renderTrack(project, key, cache);
    const auto it = project.tracks.find(key);
    if (it == project.tracks.end())
        return true;
    return write(clip, files, trackFileBaseName(it->second, project) + "_Full", folder);
}

bool exportRegion(const Project& project, const Sources& cache, const std::string& regionId,
                  const std::string& trackId, const juce::File& folder, FileList& files)
{
    files.clear();
    AudioClip clip;
    clip.sampleRate = project.sampleRate;
    if (auto source = cache.loadClip(utf8(regionId)))
        clip.buffer = std::move(source->buffer);

    const auto it = project.tracks.find(utf8(trackId));
    if (it == project.tracks.end())
        return true;

    const auto& track = it->second;
    const auto region = std::find_if(track.regions.begin(), track.regions.end(),
                                     [](const Region& r) { return r.length > 0; });
    if (region != track.regions.end())
        clip.buffer = extractRegion(clip.buffer, *region);
    return write(clip, files, trackFileBaseName(track, project) + "_" + track.name, folder);
}

bool prepareFile(const std::string& type, const std::string& id, const Project& project, const Sources& cache,
                 const juce::File& folder, PreparedFiles& prepared)
{
    switch (exportKindOf(type))
    {
        case ExportKind::musicians: return exportMusicians(project, cache, folder, prepared["musicians"]);
        case ExportKind::takes: return exportTakes(project, cache, folder, prepared["takes"]);
        case ExportKind::track: return id.empty() || exportTrack(project, cache, id, folder, prepared[id]);
        case ExportKind::mix: break;
    }
    return exportMix(project, cache, folder, prepared[type]);
}

} // namespace QB::Audio
