#include "Exports.h"

#include "resources/Utf8.h"

#include "Arrivals.h"
#include "WavWriter.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <sys/statvfs.h>
#include <thread>

namespace QB::Audio
{

namespace
{

// One file of an export: its shape and how to fill a block of it (the block arrives silent).
struct Output
{
    juce::String baseName;
    double sampleRate = 0.0;
    int numChannels = 0;
    int64_t numFrames = 0;
    std::function<void(int64_t start, int n, float* const* out, RenderScratch&)> render;

    bool hasAudio() const { return numChannels > 0 && numFrames > 0; }
};

int workerCount()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// About half a megabyte of floats per block, whatever the channel count.
int blockFramesFor(int numChannels)
{
    return std::clamp((1 << 17) / std::max(numChannels, 1), 4096, 1 << 16);
}

juce::File existingAncestor(juce::File f)
{
    while (! f.isDirectory() && f.getParentDirectory() != f)
        f = f.getParentDirectory();
    return f;
}

// After a cancel: the folders an export made, from `folder` up to the one that was there before,
// go again as long as nothing else has come into them.
void removeMadeFolders(juce::File folder, const juce::File& existedBefore)
{
    while (folder != existedBefore && folder.isDirectory() && folder.deleteFile())
        folder = folder.getParentDirectory();
}

// Refuses, before anything is written, an export whose files the disk cannot hold.
void checkFreeSpace(const std::vector<Output>& outputs, const juce::File& folder)
{
    int64_t needed = 0;
    for (const auto& o : outputs)
        if (o.hasAudio())
            needed += wav24FileBytes(o.numChannels, o.numFrames);
    if (needed == 0)
        return;
    struct statvfs fs {};
    if (statvfs(existingAncestor(folder).getFullPathName().toRawUTF8(), &fs) != 0)
        return; // unknown: the writes themselves will tell
    const auto available = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (needed > available)
        throw ExportError("Not enough free space in " + folder.getFullPathName().toStdString() + ": the export needs "
                          + std::to_string(needed / (1 << 20) + 1) + " MB and " + std::to_string(available / (1 << 20))
                          + " MB are free.");
}

// Checks that the outputs fit, then names them in order, each name counting as taken for the
// next. Nothing is written yet.
FileList nameOutputs(const std::vector<Output>& outputs, const juce::File& folder)
{
    checkFreeSpace(outputs, folder);
    FileList names;
    for (const auto& o : outputs)
        uniqueExportFile(names, o.baseName, folder, names);
    return names;
}

int64_t samplesOf(const std::vector<Output>& outputs)
{
    int64_t samples = 0;
    for (const auto& o : outputs)
        if (o.hasAudio())
            samples += o.numFrames * o.numChannels;
    return samples;
}

// Renders files of one shape along their timeline. Every worker takes the next unit, block k of
// file o in the order (k = 0: every file, k = 1: every file, ...), fills it, packs it and writes
// it at its place in its file; neighbouring units go to different files, so the workers' writes
// do not queue behind one file's lock. Memory: one block per worker. Returns, per file, whether
// it was written; each is committed under its final name only when complete.
struct Written
{
    bool ok = false;
    juce::File file; // the name it went under, or was meant for
    int error = 0;   // errno of the failure, 0 when unknown
};

std::vector<Written> writeGroup(const std::vector<const Output*>& outputs, const std::vector<juce::File>& targets,
                                const Job& job, JobCounter& counter)
{
    const auto& shape = *outputs.front();
    const int channels = shape.numChannels;
    const int block = blockFramesFor(channels);
    const auto files = static_cast<int64_t>(outputs.size());
    const auto blocks = (shape.numFrames + block - 1) / block;

    std::vector<std::unique_ptr<Wav24Writer>> writers;
    for (size_t i = 0; i < outputs.size(); ++i)
        writers.push_back(std::make_unique<Wav24Writer>(targets[i], shape.sampleRate, channels, shape.numFrames));

    std::atomic<int64_t> next {0};
    const auto work = [&]
    {
        std::vector<float> samples(static_cast<size_t>(block) * static_cast<size_t>(channels));
        float* ptrs[WavBody::maxChannels];
        for (int c = 0; c < channels; ++c)
            ptrs[c] = samples.data() + static_cast<size_t>(c) * static_cast<size_t>(block);
        RenderScratch scratch;
        std::vector<char> packed;
        for (;;)
        {
            const auto unit = next.fetch_add(1);
            if (unit >= files * blocks)
                break;
            const auto o = static_cast<size_t>(unit % files);
            auto& writer = *writers[o];
            if (! writer.openedOk())
                continue;
            if (job.cancelled())
            {
                writer.fail();
                continue;
            }
            const auto start = unit / files * block;
            const auto n = static_cast<int>(std::min<int64_t>(block, shape.numFrames - start));
            try
            {
                for (int c = 0; c < channels; ++c)
                    std::fill(ptrs[c], ptrs[c] + n, 0.0f);
                outputs[o]->render(start, n, ptrs, scratch);
                writer.write(start, ptrs, n, packed);
                counter.add(static_cast<int64_t>(n) * channels);
            }
            catch (const std::exception&)
            {
                writer.fail();
            }
        }
    };

    std::vector<std::thread> helpers;
    for (int i = 1; i < std::min<int64_t>(workerCount(), files * blocks); ++i)
        helpers.emplace_back(work);
    work();
    for (auto& t : helpers)
        t.join();

    std::vector<Written> written;
    for (auto& w : writers)
    {
        const bool ok = ! job.cancelled() && w->commit();
        written.push_back({ok, w->file(), w->error()});
    }
    return written;
}

std::string writeFailure(const Written& w)
{
    auto text = "Could not write " + w.file.getFileName().toStdString() + " into "
                + w.file.getParentDirectory().getFullPathName().toStdString();
    if (w.error != 0)
        text += ": " + std::string(std::strerror(w.error));
    return text + ".";
}

// Lists the files written, in naming order, under the names they got, and says why the first
// one that failed did.
void settle(const std::vector<std::optional<Written>>& outcomes, FileList& files, ExportResult& result, const Job& job)
{
    for (const auto& outcome : outcomes)
    {
        if (! outcome)
            continue; // nothing to write: no file, and nothing failed
        if (outcome->ok)
            files.push_back(outcome->file);
        else if (result.written)
        {
            result.written = false;
            result.message = job.cancelled() ? "The export was cancelled." : writeFailure(*outcome);
        }
    }
    if (job.cancelled())
    {
        // Nothing of a cancelled export stays under a final name.
        for (const auto& f : files)
            f.deleteFile();
        files.clear();
        result.written = false;
        result.message = "The export was cancelled.";
    }
}

// Names the outputs in order, then writes them, files of one shape a few at a time, after
// checking that they fit. Lists the files written, in naming order, under the names they got.
ExportResult writeOutputs(const std::vector<Output>& outputs, const juce::File& folder, FileList& files,
                          const std::set<juce::String>& missing, const Job& job)
{
    const auto existedBefore = existingAncestor(folder);
    const auto names = nameOutputs(outputs, folder);
    JobCounter counter(job, samplesOf(outputs));
    ExportResult result;
    for (const auto& id : missing)
        result.missing.insert(id.toStdString());

    std::vector<std::optional<Written>> outcomes(outputs.size());
    if (job.cancelled())
    {
        result.written = false;
        result.message = "The export was cancelled.";
        return result; // not even the project folder is made
    }
    // Enough files at once to keep every worker on a file of its own, few enough for open files.
    const auto groupSize = static_cast<size_t>(std::max(2, 2 * workerCount()));
    for (size_t i = 0; i < outputs.size();)
    {
        const auto& first = outputs[i];
        if (! first.hasAudio())
        {
            ++i;
            continue;
        }
        const auto groupStart = i;
        std::vector<const Output*> group;
        std::vector<juce::File> targets;
        for (; i < outputs.size() && group.size() < groupSize && outputs[i].numFrames == first.numFrames
               && outputs[i].numChannels == first.numChannels;
             ++i)
        {
            group.push_back(&outputs[i]);
            targets.push_back(names[i]);
        }
        const auto done = writeGroup(group, targets, job, counter);
        for (size_t k = 0; k < done.size(); ++k)
            outcomes[groupStart + k] = done[k];
    }

    settle(outcomes, files, result, job);
    if (job.cancelled())
        removeMadeFolders(folder, existedBefore);
    return result;
}

// The project's timeline of `tracks`, summed in order, as a stereo file.
Output mixOutput(const Project& project, std::vector<const Track*> tracks, const juce::String& baseName,
                 const std::shared_ptr<const OpenSources>& readers)
{
    Output o;
    o.baseName = baseName;
    o.sampleRate = project.sampleRate;
    o.numChannels = 2;
    o.numFrames = std::max<int64_t>(0, project.length);
    const int64_t length = project.length;
    o.render = [tracks = std::move(tracks), readers, length](int64_t start, int n, float* const* out, RenderScratch& s)
    { addTracks(tracks, *readers, length, start, n, out, 2, s); };
    return o;
}

std::vector<const Track*> allTracks(const Project& project)
{
    std::vector<const Track*> tracks;
    for (const auto& [key, track] : project.tracks)
        tracks.push_back(&track);
    return tracks;
}

// One file per track, each named by `nameOf`.
ExportResult exportEachTrack(const Project& project, const Sources& set, const juce::File& folder, FileList& files,
                             const std::function<juce::String(const Track&)>& nameOf, const Job& job)
{
    std::set<juce::String> missing;
    const auto readers = std::make_shared<const OpenSources>(openSources(allTracks(project), set, missing));
    std::vector<Output> outputs;
    for (const auto& [key, track] : project.tracks)
        outputs.push_back(mixOutput(project, {&track}, nameOf(track), readers));
    files.clear();
    return writeOutputs(outputs, folder, files, missing, job);
}

// A file of an export whose sources may still be downloading: the tracks it sums.
struct PlannedOutput
{
    std::vector<const Track*> tracks;
    juce::String baseName;
};

bool sourcesSettled(const std::vector<const Track*>& tracks, const SourceArrivals::State& state)
{
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
            if (region.length > 0 && state.pending.count(region.source) != 0)
                return false;
    return true;
}

// Like writeOutputs, but renders each file once its sources have settled: whatever is ready
// goes out as one group on every core, then the next wait is on the arrivals' signal. `own`
// holds sources the arrived ones overlay. A cancelled job ends the downloads, which settles
// every source, so the wait always ends.
ExportResult writeAsArriving(const Project& project, const std::vector<PlannedOutput>& planned, const Sources& own,
                             const SourceArrivals& arrivals, const juce::File& folder, FileList& files, const Job& job)
{
    files.clear();
    auto state = arrivals.changedSince(0);
    if (state.abandoned)
        throw ExportError("The source list could not be read.");

    std::vector<Output> shapes;
    for (const auto& p : planned)
        shapes.push_back(mixOutput(project, p.tracks, p.baseName, nullptr));
    const auto existedBefore = existingAncestor(folder);
    const auto names = nameOutputs(shapes, folder);
    JobCounter counter(job, samplesOf(shapes));

    ExportResult result;
    std::set<juce::String> missing;
    std::vector<std::optional<Written>> outcomes(planned.size());
    std::vector<bool> started(planned.size(), false);
    auto left = planned.size();
    const auto groupSize = static_cast<size_t>(std::max(2, 2 * workerCount()));
    while (left > 0 && ! job.cancelled())
    {
        auto working = own;
        for (const auto& [id, source] : state.settled.sources)
            working.sources[id] = source;

        std::vector<Output> group;
        std::vector<size_t> indices;
        for (size_t i = 0; i < planned.size() && group.size() < groupSize; ++i)
        {
            if (started[i] || ! sourcesSettled(planned[i].tracks, state))
                continue;
            started[i] = true;
            --left;
            const auto readers = std::make_shared<const OpenSources>(openSources(planned[i].tracks, working, missing));
            auto output = mixOutput(project, planned[i].tracks, planned[i].baseName, readers);
            if (output.hasAudio())
            {
                group.push_back(std::move(output));
                indices.push_back(i);
            }
        }
        if (! group.empty())
        {
            std::vector<const Output*> outputs;
            std::vector<juce::File> targets;
            for (size_t k = 0; k < group.size(); ++k)
            {
                outputs.push_back(&group[k]);
                targets.push_back(names[indices[k]]);
            }
            const auto done = writeGroup(outputs, targets, job, counter);
            for (size_t k = 0; k < done.size(); ++k)
                outcomes[indices[k]] = done[k];
            state = arrivals.now();
        }
        else if (left > 0)
            state = arrivals.changedSince(state.version);
    }
    for (const auto& id : missing)
        result.missing.insert(id.toStdString());
    settle(outcomes, files, result, job);
    if (job.cancelled())
        removeMadeFolders(folder, existedBefore);
    return result;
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
    return downloadFolder.getChildFile(projectFolderName(project));
}

ExportResult exportMix(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                       const Job& job)
{
    std::set<juce::String> missing;
    const auto tracks = allTracks(project);
    const auto readers = std::make_shared<const OpenSources>(openSources(tracks, cache, missing));
    files.clear();
    return writeOutputs({mixOutput(project, tracks, mixFileBaseName(project), readers)}, folder, files,
                        missing, job);
}

ExportResult exportMusicians(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                             const Job& job)
{
    return exportEachTrack(project, cache, folder, files,
                           [&](const Track& t) { return trackFileBaseName(t, project, "_Full"); }, job);
}

ExportResult exportTakes(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                         const Job& job)
{
    auto working = project.sources;
    for (const auto& [id, source] : cache.sources)
        working.sources[id] = source;
    return exportEachTrack(project, working, folder, files,
                           [&](const Track& t) { return trackFileBaseName(t, project, "_" + t.name); }, job);
}

ExportResult exportTrack(const Project& project, const Sources& cache, const std::string& id, const juce::File& folder,
                         FileList& files, const Job& job)
{
    if (id.empty())
        return {};
    files.clear();
    const auto it = project.tracks.find(utf8(id));
    if (it == project.tracks.end())
        return {};
    std::set<juce::String> missing;
    const auto readers = std::make_shared<const OpenSources>(openSources({&it->second}, cache, missing));
    return writeOutputs({mixOutput(project, {&it->second}, trackFileBaseName(it->second, project, "_Full"), readers)},
                        folder, files, missing, job);
}

ExportResult exportRegion(const Project& project, const Sources& cache, const std::string& regionId,
                          const std::string& trackId, const juce::File& folder, FileList& files, const Job& job)
{
    files.clear();
    const auto it = project.tracks.find(utf8(trackId));
    if (it == project.tracks.end())
        return {};
    const auto& track = it->second;

    // The cached source under the region id, cut to the first region with a length; without
    // such a region, the whole source.
    const auto id = utf8(regionId);
    const auto source = cache.sources.find(id);
    const auto reader = source != cache.sources.end() && source->second != nullptr
                            ? SourceReader::open(source->second->file.getFile())
                            : nullptr;
    std::set<juce::String> missing;
    if (reader == nullptr)
        missing.insert(id);

    const auto region = std::find_if(track.regions.begin(), track.regions.end(),
                                     [](const Region& r) { return r.length > 0; });
    Output o;
    o.baseName = trackFileBaseName(track, project, "_" + track.name);
    o.sampleRate = project.sampleRate;
    if (reader != nullptr)
    {
        o.numChannels = reader->body().numChannels;
        o.numFrames = region != track.regions.end() ? region->length : reader->body().numFrames;
        const int64_t offset = region != track.regions.end() ? region->offset : 0;
        o.render = [reader, offset](int64_t start, int n, float* const* out, RenderScratch& s)
        { reader->read(start + offset, n, out, reader->body().numChannels, s.raw); };
    }
    return writeOutputs({o}, folder, files, missing, job);
}

ExportResult prepareFile(const std::string& type, const std::string& id, const Project& project, const Sources& cache,
                         const juce::File& folder, PreparedFiles& prepared, const Job& job)
{
    switch (exportKindOf(type))
    {
        case ExportKind::musicians: return exportMusicians(project, cache, folder, prepared["musicians"], job);
        case ExportKind::takes: return exportTakes(project, cache, folder, prepared["takes"], job);
        case ExportKind::track: return id.empty() ? ExportResult {} : exportTrack(project, cache, id, folder, prepared[id], job);
        case ExportKind::mix: break;
    }
    return exportMix(project, cache, folder, prepared[type], job);
}

ExportResult prepareFileAsArriving(const std::string& type, const std::string& id, const Project& project,
                                   const SourceArrivals& arrivals, const juce::File& folder, PreparedFiles& prepared,
                                   const Job& job)
{
    std::vector<PlannedOutput> planned;
    Sources own;
    switch (exportKindOf(type))
    {
        case ExportKind::musicians:
        case ExportKind::takes:
        {
            const bool takes = exportKindOf(type) == ExportKind::takes;
            if (takes)
                own = project.sources;
            for (const auto& [key, track] : project.tracks)
                planned.push_back({{&track}, trackFileBaseName(track, project, takes ? "_" + track.name : "_Full")});
            return writeAsArriving(project, planned, own, arrivals, folder, prepared[type], job);
        }
        case ExportKind::track:
        {
            if (id.empty())
                return {};
            const auto it = project.tracks.find(utf8(id));
            if (it == project.tracks.end())
            {
                prepared[id].clear();
                return {};
            }
            planned.push_back({{&it->second}, trackFileBaseName(it->second, project, "_Full")});
            return writeAsArriving(project, planned, own, arrivals, folder, prepared[id], job);
        }
        case ExportKind::mix: break;
    }
    planned.push_back({allTracks(project), mixFileBaseName(project)});
    return writeAsArriving(project, planned, own, arrivals, folder, prepared[type], job);
}

} // namespace QB::Audio
