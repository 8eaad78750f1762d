#include "Exports.h"

#include "resources/Utf8.h"

#include "Arrivals.h"
#include "WavWriter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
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
    // What `render` of a block waits for: bytes of sources still arriving.
    std::function<void(int64_t start, int n, std::vector<Need>& needs)> needs;
    // Once every block is rendered and `settleNeeds` are met (the transfers of the sources it
    // read while they arrived have ended): false when such a source did not end as one the cache
    // keeps; its id then goes to `missing`, `render` leaves it out, and the file is rendered
    // again, so the bytes are those of an export over the settled sources.
    std::function<bool(std::set<juce::String>& missing)> settle;
    // The sources it reads while they arrive: settling waits for their ends. Held here, so the
    // needs that point at them stay valid after `settle` has left one out.
    std::vector<std::shared_ptr<const SourceReader>> arriving;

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

// What became of one file of an export.
struct Written
{
    bool ok = false;
    juce::File file; // the name it went under, or was meant for
    int error = 0;   // errno of the failure, 0 when unknown
};

// Renders files of one shape on every core. The work is every block of every file, listed
// along the timeline, and for each file, once its blocks are done, settling and committing it.
// A worker takes the first piece of work whose bytes are all in (blocks of any file, in any
// order: the writes go to their place), so while one file waits for a source the others go on.
// Only when nothing can run does it sleep, until a transfer passes a byte count that some piece
// waits for or ends. It fills a block, packs it and writes it at its place in its file; a file
// goes out under its final name once its last block is written and its sources have settled,
// while its neighbours still wait for theirs. Memory: one block per worker. Returns, per file,
// whether it was written.
std::vector<Written> writeGroup(const std::vector<Output*>& outputs, const std::vector<juce::File>& targets,
                                const Job& job, JobCounter& counter, std::set<juce::String>& missing)
{
    const auto& shape = *outputs.front();
    const int channels = shape.numChannels;
    const int block = blockFramesFor(channels);
    const auto files = outputs.size();
    const auto blocks = (shape.numFrames + block - 1) / block;
    const auto framesIn = [&](int64_t k) { return static_cast<int>(std::min<int64_t>(block, shape.numFrames - k * block)); };

    std::vector<std::unique_ptr<Wav24Writer>> writers;
    for (size_t i = 0; i < files; ++i)
        writers.push_back(std::make_unique<Wav24Writer>(targets[i], shape.sampleRate, channels, shape.numFrames));

    struct Task
    {
        size_t file = 0;
        int64_t block = -1; // -1: settle and commit the file
        std::vector<Need> needs;
        size_t met = 0; // needs before this one are met (they stay met)
        bool open = true;

        bool ready()
        {
            while (met < needs.size() && needs[met].met())
                ++met;
            return met == needs.size();
        }
    };
    std::vector<Task> tasks;
    tasks.reserve(static_cast<size_t>(blocks) * files);
    for (int64_t k = 0; k < blocks; ++k)
        for (size_t f = 0; f < files; ++f)
        {
            Task t;
            t.file = f;
            t.block = k;
            if (outputs[f]->needs)
                outputs[f]->needs(k * block, framesIn(k), t.needs);
            tasks.push_back(std::move(t));
        }
    std::vector<Task> settles;
    for (size_t f = 0; f < files; ++f)
    {
        Task t;
        t.file = f;
        t.open = false; // opened by the file's last block
        for (const auto& reader : outputs[f]->arriving)
            t.needs.push_back({reader.get(), INT64_MAX});
        settles.push_back(std::move(t));
    }

    std::vector<Written> written(files);
    std::mutex pick; // guards the tasks' progress and what follows
    std::vector<int64_t> blocksLeft(files, blocks);
    size_t openTasks = tasks.size(), firstOpen = 0;

    // With `pick` held: a piece of work that can run now, taken; settling first, so files go out
    // as soon as they can.
    const auto claimReady = [&]() -> Task*
    {
        for (auto& t : settles)
            if (t.open && t.ready())
            {
                t.open = false;
                --openTasks;
                return &t;
            }
        while (firstOpen < tasks.size() && ! tasks[firstOpen].open)
            ++firstOpen;
        for (auto i = firstOpen; i < tasks.size(); ++i)
            if (tasks[i].open && tasks[i].ready())
            {
                tasks[i].open = false;
                --openTasks;
                return &tasks[i];
            }
        return nullptr;
    };

    // With `pick` held and nothing ready: has the bell of the first unmet need ring when any open
    // piece of work waiting on it could run, and returns it with the ticket taken before.
    const auto askToWake = [&](uint64_t& ticket) -> ArrivalBell*
    {
        ArrivalBell* bell = nullptr;
        const auto ask = [&](Task& t)
        {
            if (! t.open || t.met >= t.needs.size())
                return;
            const auto& need = t.needs[t.met];
            if (bell == nullptr)
            {
                bell = need.reader->bell();
                ticket = bell != nullptr ? bell->ticket() : 0;
            }
            if (need.reader->bell() == bell)
                need.reader->wakeWhenHas(need.frames);
        };
        for (auto& t : settles)
            ask(t);
        for (auto i = firstOpen; i < tasks.size(); ++i)
            ask(tasks[i]);
        return bell;
    };

    const auto work = [&]
    {
        std::vector<float> samples(static_cast<size_t>(block) * static_cast<size_t>(channels));
        float* ptrs[WavBody::maxChannels];
        for (int c = 0; c < channels; ++c)
            ptrs[c] = samples.data() + static_cast<size_t>(c) * static_cast<size_t>(block);
        RenderScratch scratch;
        std::vector<char> packed;
        const auto renderBlock = [&](size_t o, int64_t k)
        {
            auto& writer = *writers[o];
            if (! writer.openedOk())
                return false;
            if (job.cancelled())
            {
                writer.fail();
                return false;
            }
            const auto start = k * block;
            const auto n = framesIn(k);
            try
            {
                for (int c = 0; c < channels; ++c)
                    std::fill(ptrs[c], ptrs[c] + n, 0.0f);
                outputs[o]->render(start, n, ptrs, scratch);
                writer.write(start, ptrs, n, packed);
                return true;
            }
            catch (const std::exception&)
            {
                writer.fail();
                return false;
            }
        };
        const auto settleAndCommit = [&](size_t o)
        {
            // A source read while it arrived that then failed means the file is written again
            // without it (rare), so the bytes are those the settled sources give.
            std::set<juce::String> gone;
            if (outputs[o]->settle && ! job.cancelled() && ! outputs[o]->settle(gone) && writers[o]->clear())
                for (int64_t again = 0; again < blocks; ++again)
                    renderBlock(o, again);
            const bool ok = ! job.cancelled() && writers[o]->commit();
            return std::make_pair(std::move(gone), Written {ok, writers[o]->file(), writers[o]->error()});
        };

        std::unique_lock hold(pick);
        while (openTasks > 0)
        {
            auto* task = claimReady();
            if (task == nullptr)
            {
                // Nothing can run: sleep until a byte count asked for is in, or a transfer ends.
                uint64_t ticket = 0;
                auto* bell = askToWake(ticket);
                task = claimReady(); // what came in before the counts were asked for
                if (task == nullptr)
                {
                    if (bell == nullptr)
                        break; // nothing open waits for bytes: the rest is in other workers' hands
                    hold.unlock();
                    bell->waitPast(ticket);
                    hold.lock();
                    continue;
                }
            }
            const auto o = task->file;
            const auto k = task->block;
            hold.unlock();
            if (k < 0)
            {
                auto [gone, outcome] = settleAndCommit(o);
                hold.lock();
                missing.insert(gone.begin(), gone.end());
                written[o] = outcome;
                continue;
            }
            if (renderBlock(o, k))
                counter.add(static_cast<int64_t>(framesIn(k)) * channels);
            hold.lock();
            if (--blocksLeft[o] == 0)
            {
                settles[o].open = true;
                ++openTasks;
            }
        }
    };

    std::vector<std::thread> helpers;
    for (int i = 1; i < std::min<int64_t>(workerCount(), static_cast<int64_t>(files) * blocks); ++i)
        helpers.emplace_back(work);
    work();
    for (auto& t : helpers)
        t.join();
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
        result.cancelled = true;
        result.message = "The export was cancelled.";
    }
}

// One file of an export as planned before its sources are in: its shape (for naming and the
// space check), and how to open it over the sources listed so far (some still arriving).
struct Planned
{
    Output shape;
    std::function<Output(const Sources& sources, std::set<juce::String>& missing)> open;
};

// The project's timeline of `tracks`, summed in order, as a stereo file.
Planned mixFile(const Project& project, std::vector<const Track*> tracks, const juce::String& baseName)
{
    Planned p;
    p.shape.baseName = baseName;
    p.shape.sampleRate = project.sampleRate;
    p.shape.numChannels = 2;
    p.shape.numFrames = std::max<int64_t>(0, project.length);
    p.open = [shape = p.shape, tracks, length = int64_t {project.length}](const Sources& sources,
                                                                          std::set<juce::String>& missing)
    {
        auto o = shape;
        const auto readers = std::make_shared<OpenSources>(openSources(tracks, sources, missing));
        o.render = [tracks, readers, length](int64_t start, int n, float* const* out, RenderScratch& s)
        { addTracks(tracks, *readers, length, start, n, out, 2, s); };
        o.needs = [tracks, readers, length](int64_t start, int n, std::vector<Need>& needs)
        { tracksNeeds(tracks, *readers, length, start, n, needs); };
        for (const auto& [id, reader] : *readers)
            if (reader->arriving())
                o.arriving.push_back(reader);
        o.settle = [readers](std::set<juce::String>& missing)
        {
            bool kept = true;
            for (auto it = readers->begin(); it != readers->end();)
                if (it->second->confirm())
                    ++it;
                else
                {
                    kept = false;
                    missing.insert(it->first);
                    it = readers->erase(it);
                }
            return kept;
        };
        return o;
    };
    return p;
}

std::vector<const Track*> allTracks(const Project& project)
{
    std::vector<const Track*> tracks;
    for (const auto& [key, track] : project.tracks)
        tracks.push_back(&track);
    return tracks;
}

// The one write pipeline. Names the files in order (after checking that they fit) once the source
// list is known, then renders them in groups of one shape on every core, each block as soon as
// the bytes it needs are in every source it reads (SourceReader::follow). `own` holds sources the
// listed ones overlay. Over a complete source set nothing waits. The downloads run on their own
// thread whatever the workers wait for, and a cancel ends them, which ends every wait.
ExportResult writeFiles(const std::vector<Planned>& planned, const Sources& own, const SourceArrivals& arrivals,
                        const juce::File& folder, FileList& files, const Job& job)
{
    files.clear();
    auto state = arrivals.changedSince(0);
    if (state.abandoned)
        throw ExportError("The source list could not be read.");

    std::vector<Output> shapes;
    for (const auto& p : planned)
        shapes.push_back(p.shape);
    const auto existedBefore = existingAncestor(folder);
    const auto names = nameOutputs(shapes, folder);
    JobCounter counter(job, samplesOf(shapes));

    ExportResult result;
    std::set<juce::String> missing;
    std::vector<std::optional<Written>> outcomes(planned.size());
    std::vector<bool> started(planned.size(), false);
    auto left = planned.size();
    // Files whose sources arrive together render together, at the pace of the downloads; the
    // bound keeps the files open at once (one per output, one per source read) well under limits.
    constexpr size_t groupSize = 64;
    while (left > 0 && ! job.cancelled())
    {
        // Sources still arriving are read as their bytes come in.
        auto working = own;
        for (const auto& [id, source] : state.settled.sources)
            working.sources[id] = source;
        for (const auto& [id, source] : state.arriving)
            working.sources[id] = source;

        std::vector<Output> group;
        std::vector<size_t> indices;
        for (size_t i = 0; i < planned.size() && group.size() < groupSize; ++i)
        {
            if (started[i])
                continue;
            const auto& shape = planned[i].shape;
            if (! group.empty()
                && (shape.numFrames != group.front().numFrames || shape.numChannels != group.front().numChannels))
                continue;
            started[i] = true;
            --left;
            auto output = planned[i].open(working, missing);
            if (output.hasAudio())
            {
                group.push_back(std::move(output));
                indices.push_back(i);
            }
        }
        if (! group.empty())
        {
            std::vector<Output*> outputs;
            std::vector<juce::File> targets;
            for (size_t k = 0; k < group.size(); ++k)
            {
                outputs.push_back(&group[k]);
                targets.push_back(names[indices[k]]);
            }
            const auto done = writeGroup(outputs, targets, job, counter, missing);
            for (size_t k = 0; k < done.size(); ++k)
                outcomes[indices[k]] = done[k];
            state = arrivals.now();
        }
    }
    for (const auto& id : missing)
        result.missing.insert(id.toStdString());
    settle(outcomes, files, result, job);
    if (job.cancelled())
        removeMadeFolders(folder, existedBefore);
    return result;
}

// A source set whose every source has settled: the cached path is the arriving one over it.
struct Settled
{
    explicit Settled(const Sources& sources) { arrivals.listed(sources, {}); }
    SourceArrivals arrivals;
};

// The files of a "prepareFile" of `request`, in naming order; `own` gets the sources the
// arrived ones overlay. None for a track request with no such track.
std::vector<Planned> planFiles(const PrepareRequest& request, Sources& own)
{
    const auto& project = request.project;
    std::vector<Planned> planned;
    switch (request.kind)
    {
        case ExportKind::musicians:
        case ExportKind::takes:
        {
            const bool takes = request.kind == ExportKind::takes;
            if (takes)
                own = project.sources;
            for (const auto& [key, track] : project.tracks)
                planned.push_back(mixFile(project, {&track},
                                          trackFileBaseName(track, project, takes ? "_" + track.name : "_Full")));
            return planned;
        }
        case ExportKind::track:
        {
            const auto it = project.tracks.find(utf8(request.id));
            if (it != project.tracks.end())
                planned.push_back(mixFile(project, {&it->second}, trackFileBaseName(it->second, project, "_Full")));
            return planned;
        }
        case ExportKind::mix: break;
    }
    planned.push_back(mixFile(project, allTracks(project), mixFileBaseName(project)));
    return planned;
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

std::string recordKey(const PrepareRequest& request)
{
    switch (request.kind)
    {
        case ExportKind::musicians: return "musicians";
        case ExportKind::takes: return "takes";
        case ExportKind::track: return request.id;
        case ExportKind::mix: break;
    }
    return request.type;
}

std::string draggedFileKey(const std::string& type, const std::string& id)
{
    return type == "musicians" || type == "takes" || type == "mix" ? type : id;
}

juce::File exportFolder(const juce::File& downloadFolder, const Project& project)
{
    return downloadFolder.getChildFile(projectFolderName(project));
}

ExportResult prepareFile(const PrepareRequest& request, const Sources& cache, const juce::File& folder,
                         FileList& files, const Job& job)
{
    const Settled settled(cache);
    return prepareFileAsArriving(request, settled.arrivals, folder, files, job);
}

ExportResult prepareFileAsArriving(const PrepareRequest& request, const SourceArrivals& arrivals,
                                   const juce::File& folder, FileList& files, const Job& job)
{
    if (request.kind == ExportKind::track && request.id.empty())
        return {}; // touches no list
    Sources own;
    const auto planned = planFiles(request, own);
    if (planned.empty())
    {
        files.clear();
        return {};
    }
    return writeFiles(planned, own, arrivals, folder, files, job);
}

ExportResult exportRegion(const RegionRequest& request, const Sources& cache, const juce::File& folder,
                          FileList& files, const Job& job)
{
    const auto& project = request.project;
    files.clear();
    const auto it = project.tracks.find(utf8(request.trackId));
    if (it == project.tracks.end())
        return {};
    const auto& track = it->second;

    // The cached source under the region id, cut to the first region with a length; without
    // such a region, the whole source. Its shape comes from the source, so it is opened now.
    const auto id = utf8(request.regionId);
    const auto source = cache.sources.find(id);
    const auto reader = source != cache.sources.end() && source->second != nullptr
                            ? SourceReader::open(source->second->file.getFile())
                            : nullptr;
    const auto region = std::find_if(track.regions.begin(), track.regions.end(),
                                     [](const Region& r) { return r.length > 0; });
    Planned file;
    file.shape.baseName = trackFileBaseName(track, project, "_" + track.name);
    file.shape.sampleRate = project.sampleRate;
    if (reader != nullptr)
    {
        file.shape.numChannels = reader->body().numChannels;
        file.shape.numFrames = region != track.regions.end() ? region->length : reader->body().numFrames;
    }
    const int64_t offset = region != track.regions.end() ? region->offset : 0;
    file.open = [shape = file.shape, reader, offset, id](const Sources&, std::set<juce::String>& missing)
    {
        auto o = shape;
        if (reader == nullptr)
            missing.insert(id);
        else
            o.render = [reader, offset](int64_t start, int n, float* const* out, RenderScratch& s)
            { reader->read(start + offset, n, out, reader->body().numChannels, s.raw); };
        return o;
    };
    const Settled settled(cache);
    return writeFiles({file}, {}, settled.arrivals, folder, files, job);
}

} // namespace QB::Audio
