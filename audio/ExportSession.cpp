/*
 * Runs each export behind a Running guard that registers the export's cancel flag with the session
 * for the length of the call, so cancel() and close() reach every export under way. The guard also
 * hands out the Jobs its parts report through, and their progress goes quiet once the flag is
 * cancelled. Each entry point then holds the session lock while it renders into the list that
 * records keeps under the request's key, and turns an ExportError into an unwritten result.
 * prepareAsArriving fetches on a second thread that feeds SourceArrivals while the caller's thread
 * renders, and joins that thread before it returns or rethrows.
 */
#include "ExportSession.h"

#include "Arrivals.h"

#include <thread>

namespace QB::Audio
{

// One export under way: its own cancel flag, known to the session while it runs, and the jobs
// its parts report through.
class ExportSession::Running
{
public:
    // Registering under runningLock and then checking closed means a close() either finds this
    // flag in running or has already set closed, so no export that starts during a close escapes
    // its cancel.
    Running(ExportSession& s, const Listener& l) : session(s), listener(l)
    {
        {
            const std::lock_guard<std::mutex> hold(session.runningLock);
            session.running.insert(&flag);
            if (session.closed)
                flag.cancel();
        }
        // Asked only after registration, so a cancel given before this point and one given after
        // it both stop the export.
        if (listener.wanted && ! listener.wanted())
            flag.cancel();
    }

    ~Running()
    {
        const std::lock_guard<std::mutex> hold(session.runningLock);
        // Once erased, cancel() and close() no longer reach this flag, which dies with the
        // Running.
        session.running.erase(&flag);
    }

    Job job(int part) const
    {
        if (! listener.progress)
            return {&flag, {}};
        // The callback captures this, so each Job is used only within the call that owns its
        // Running.
        return {&flag, [this, part](int64_t done, int64_t total)
                {
                    if (! flag.isCancelled())
                        listener.progress(part, done, total);
                }};
    }

    bool cancelled() const { return flag.isCancelled(); }
    void stop() { flag.cancel(); }

private:
    ExportSession& session;
    const Listener& listener;
    // Mutable because job() is const but hands out the flag for cancelling.
    mutable CancelFlag flag;
};

namespace
{
// An export refused before it wrote anything, as a result.
template <typename Work>
ExportResult refusedOr(Work&& work)
{
    // Only ExportError becomes a refused result; any other exception passes to the caller.
    try
    {
        return work();
    }
    catch (const ExportError& e)
    {
        ExportResult refused;
        refused.written = false;
        refused.message = e.what();
        return refused;
    }
}

ExportResult cancelledResult()
{
    ExportResult result;
    result.written = false;
    result.cancelled = true;
    result.message = "The export was cancelled.";
    return result;
}
} // namespace

ExportSession::ExportSession(DownloadLimits l) : limits(l) {}

ExportSession::~ExportSession()
{
    close();
}

bool ExportSession::fillSources(const std::vector<ListedSource>& list, const Listener& listener)
{
    Running running(*this, listener);
    const auto job = running.job(0);
    const std::lock_guard<std::mutex> hold(lock);
    // The fetch reuses the cached sources; its result replaces the cache only when the fill was
    // not cancelled.
    auto filled = fetchSources(list, cache, limits, job);
    if (running.cancelled())
        return false;
    cache = std::move(filled);
    return true;
}

ExportResult ExportSession::prepare(PrepareRequest request, const juce::File& downloadFolder, const Listener& listener)
{
    Running running(*this, listener);
    // Returns a default result without taking the lock or creating a record.
    if (request.kind == ExportKind::track && request.id.empty())
        return {};
    // Only the takes read the description's own sources (under the cache).
    if (request.kind == ExportKind::takes && ! request.project.sourceList.empty())
        request.project.sources = fetchSources(request.project.sourceList, Sources {}, limits, running.job(0));
    if (running.cancelled())
        return cancelledResult();

    const auto job = running.job(1);
    const std::lock_guard<std::mutex> hold(lock);
    // operator[] creates an empty list the first time a key is seen.
    auto& files = records[recordKey(request)];
    return refusedOr([&]
                     { return prepareFile(request, cache, exportFolder(downloadFolder, request.project), files, job); });
}

ExportResult ExportSession::prepareAsArriving(PrepareRequest request, const juce::File& downloadFolder,
                                              const Listener& listener)
{
    Running running(*this, listener);
    if (request.kind == ExportKind::track && request.id.empty())
        return {};
    const auto fetchJob = running.job(0), renderJob = running.job(1);

    // Downloads on a thread of their own; each file renders as soon as its sources are in.
    SourceArrivals arrivals;
    // The thread reads request, arrivals and fetchJob by reference, so every path below joins it
    // before they go out of scope.
    std::thread download(
        [&]
        {
            try
            {
                fetchSources(request.project.sourceList, Sources {}, limits, fetchJob, &arrivals);
            }
            catch (...)
            {
                // A failed fetch abandons the arrivals; writeFiles reports that as an unreadable
                // source list when it sees it at the start.
                arrivals.abandon();
            }
        });
    ExportResult result;
    try
    {
        const std::lock_guard<std::mutex> hold(lock);
        auto& files = records[recordKey(request)];
        result = refusedOr([&] { return prepareFileAsArriving(request, arrivals,
                                                              exportFolder(downloadFolder, request.project), files,
                                                              renderJob); });
    }
    catch (...)
    {
        // Cancelling first ends the downloads, so the join cannot wait on transfers nobody needs.
        running.stop();
        download.join();
        throw;
    }
    if (! result.written)
        running.stop(); // refused or failed: the rest of its downloads are not needed
    download.join();
    return result;
}

ExportResult ExportSession::exportRegion(RegionRequest request, const juce::File& downloadFolder,
                                         const Listener& listener)
{
    Running running(*this, listener);
    const auto job = running.job(1);
    const std::lock_guard<std::mutex> hold(lock);
    auto& files = records[request.regionId];
    files.clear(); // a refusal before writing leaves nothing recorded either
    return refusedOr(
        [&]
        {
            return Audio::exportRegion(request, cache, exportFolder(downloadFolder, request.project), files, job);
        });
}

FileList ExportSession::recorded(const std::string& key) const
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto it = records.find(key);
    // Returns a copy, taken while the lock is held.
    return it != records.end() ? it->second : FileList {};
}

bool ExportSession::cancel()
{
    const std::lock_guard<std::mutex> hold(runningLock);
    for (auto* flag : running)
        flag->cancel();
    // True when at least one export had registered a flag.
    return ! running.empty();
}

void ExportSession::close()
{
    const std::lock_guard<std::mutex> hold(runningLock);
    // Set under the same lock the constructor of Running checks, so later exports start out
    // cancelled.
    closed = true;
    for (auto* flag : running)
        flag->cancel();
}

} // namespace QB::Audio
