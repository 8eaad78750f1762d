#pragma once

#include "Exports.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace QB::Audio
{

// The export state of one page's shell, or of one run of quibbet-render: the source cache that
// "exportProject" fills, the files each export key recorded, the lock over both, and a cancel
// for the export that runs. Every caller (the bridge, the tool, the tests) drives exports
// through it; nothing else holds export state.
class ExportSession
{
public:
    // What the caller of one export hears and says. `progress` gets (part, done, total): part 0
    // counts bytes fetched, part 1 samples written; nothing comes after a cancel. `wanted` is
    // asked once the export is under way (so a cancel given just before it started still counts).
    struct Listener
    {
        std::function<void(int part, int64_t done, int64_t total)> progress;
        std::function<bool()> wanted;
    };

    explicit ExportSession(DownloadLimits limits = {});
    ~ExportSession();

    // "exportProject": the cache becomes the sources of `list`, reusing unchanged ones and
    // fetching the rest. False when cancelled: the cache then stays as it was.
    bool fillSources(const std::vector<ListedSource>& list, const Listener& listener = {});

    // "prepareFile": fetches the project's own sources (for takes), renders the request's kind
    // into exportFolder(downloadFolder, project) and records the files under recordKey. A
    // track request with an empty id does nothing and records nothing.
    ExportResult prepare(PrepareRequest request, const juce::File& downloadFolder, const Listener& listener = {});

    // The same, but the project's own sources stand in for the cache and are fetched as it
    // writes: each block renders as soon as the bytes it needs are in. The cache is neither
    // used nor changed. For one-shot runs (quibbet-render).
    ExportResult prepareAsArriving(PrepareRequest request, const juce::File& downloadFolder,
                                   const Listener& listener = {});

    // "exportRegion": writes the cached source `regionId` cut to the first audible region of
    // the track and records it under the region id. A file that could not be written is not
    // recorded.
    ExportResult exportRegion(RegionRequest request, const juce::File& downloadFolder, const Listener& listener = {});

    // The files recorded under `key`, in writing order; none for a key never written.
    FileList recorded(const std::string& key) const;

    // Stops the exports running now; true when there was one.
    bool cancel();
    // Stops them, and every export asked for later ends at once: the owner is going.
    void close();

private:
    class Running;

    const DownloadLimits limits;

    mutable std::mutex lock; // guards cache and records; held for the whole of an export
    Sources cache;
    PreparedFiles records;

    std::mutex runningLock; // guards running and closed
    std::set<CancelFlag*> running;
    bool closed = false;
};

} // namespace QB::Audio
