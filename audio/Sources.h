#pragma once

#include "Download.h"
#include "WavBody.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace QB::Audio
{

// Wakes the threads that wait for any of a set of transfers (the sources of one fetch). A
// waiter takes a ticket, says which byte counts it waits for (Arrival::wakeAt), checks once
// more, then sleeps until the bell has rung since its ticket.
class ArrivalBell
{
public:
    uint64_t ticket() const;
    void waitPast(uint64_t ticket) const;
    void ring();

private:
    mutable std::mutex mutex;
    mutable std::condition_variable signal;
    uint64_t rings = 0;
};

// How much of a source's body is in its file while the transfer runs. The transfer publishes
// each write after it is made, so a reader may use every byte counted; it ends once, with the
// file flushed and closed. A source that was never fetched is complete from the start. Reading
// the state takes no lock, and a write rings the bell only when it passes a count some waiter
// asked for: the transfer never waits for a reader.
class Arrival
{
public:
    struct Now
    {
        int64_t bytes = 0;
        bool ended = true;
        bool ok = true; // once ended: the transfer succeeded
    };

    void begin(std::shared_ptr<ArrivalBell> bell); // a transfer into the file starts
    void grew(int64_t bytes);                      // that many bytes are in the file
    void end(bool ok);                             // later calls change nothing

    Now now() const;
    // Blocks until more than `seenBytes` are in or the transfer has ended.
    Now after(int64_t seenBytes) const;
    // Blocks until the transfer has ended.
    Now ended() const;

    // The bell rings once `bytes` are in (INT64_MAX: only at the end, which always rings).
    void wakeAt(int64_t bytes) const;
    // Null for a source that was never fetched.
    ArrivalBell* bell() const { return bellRef.get(); }

private:
    std::atomic<int64_t> bytesIn {0};
    std::atomic<bool> over {true};
    std::atomic<bool> succeeded {true};
    mutable std::atomic<int64_t> wakeBytes {INT64_MAX};
    std::shared_ptr<ArrivalBell> bellRef;
};

// A downloaded source: its body, checked as a WAV body, kept as it arrived in a temporary file.
// That file is the source cache: readers decode it with the 24-bit quantisation the cache
// always applied. The file goes away with the last holder.
struct Source
{
    juce::String url;
    juce::TemporaryFile file {".wav"};
    Arrival arrival;
};

// Source id -> shared source. Copies share the Source records.
struct Sources
{
    std::map<juce::String, std::shared_ptr<Source>> sources;

    // Ids that were listed but whose download failed or whose body is no WAV we read.
    std::set<juce::String> failed;

    // The source stored under `id` when it was fetched from exactly `url`, else null.
    std::shared_ptr<Source> findReusable(const juce::String& id, const juce::String& url) const;
};

// Reads spans of a source's file; safe to share between threads (positioned reads only).
class SourceReader
{
public:
    // Null when the file is missing or is no WAV body we read.
    static std::shared_ptr<const SourceReader> open(const juce::File& file);
    // A reader of a source still arriving: its header is read once it is in, and framesUpTo
    // waits for the frames asked for. Null when the file cannot be opened.
    static std::shared_ptr<const SourceReader> follow(std::shared_ptr<Source> source);
    ~SourceReader();

    // The layout; for a followed source, valid once framesUpTo has returned more than 0.
    const WavBody& body() const { return layout; }

    // The frames present, once there are at least `wanted` or the source is complete; a source
    // whose header never came has none. Immediate for a complete file.
    int64_t framesUpTo(int64_t wanted) const;
    // Whether framesUpTo(wanted) would return at once. Takes no lock once the header is read.
    bool hasFrames(int64_t wanted) const;
    // Has the source's bell ring once framesUpTo(wanted) would return at once; with INT64_MAX,
    // once the transfer has ended. Nothing for a complete file.
    void wakeWhenHas(int64_t wanted) const;
    ArrivalBell* bell() const { return following != nullptr ? following->arrival.bell() : nullptr; }

    // For a followed source, after its frames were read: waits for the transfer's end and says
    // whether the source ended as one the cache keeps (transfer succeeded, the whole body checks
    // with the layout read while it arrived, and it has frames). True for a complete file.
    bool confirm() const;
    bool arriving() const { return following != nullptr; }

    // Frames [first, first + n) of the first `numChannels` channels into `channels`, each with
    // room for n floats; frames outside the body are silent. `scratch` holds the raw bytes and
    // is grown as needed. False when the file could not be read.
    bool read(int64_t first, int n, float* const* channels, int numChannels, std::vector<char>& scratch) const;

private:
    SourceReader(int fd, const WavBody& body);
    int64_t framesIn(const Arrival::Now& now) const; // -1 while the header is not in

    mutable int fd; // for a followed source, opened under headerLock before headerRead is set
    mutable WavBody layout; // set once, before headerRead, for a followed source

    // Only for a followed source. The header is read by whichever worker finds it in, under
    // `headerLock`; `present` then counts the frames known to be final.
    std::shared_ptr<Source> following;
    mutable std::mutex headerLock;
    mutable std::atomic<bool> headerRead {false};
    mutable std::atomic<int64_t> present {0};
};

class SourceArrivals;

// One entry of a source list: its id, and its "url" (empty when the entry has none).
struct ListedSource
{
    juce::String id, url;
};

// Reads a source list (array, object or null) whole; a "url" that is not a string throws the
// JSON library's type error 302.
std::vector<ListedSource> readSourceList(const nlohmann::json& list);

// Builds a source set from a source list, taking over every source of
// `existing` whose id and url are unchanged and fetching the others all at once over http or
// https. Returns when every transfer has ended (see fetchAll for the rules). A listed source
// that fails to download or to check is left out and named in `failed`. A "url" that is not a
// string throws the JSON library's type error 302 before anything is fetched. A cancelled job
// ends the transfers at once; their sources count as failed. With `arrivals`, each source is
// also reported there as soon as it is in or has failed (Arrivals.h).
Sources parseSources(const nlohmann::json& list, const Sources& existing, const DownloadLimits& limits = {},
                     const Job& job = {}, SourceArrivals* arrivals = nullptr);
Sources fetchSources(const std::vector<ListedSource>& list, const Sources& existing, const DownloadLimits& limits = {},
                     const Job& job = {}, SourceArrivals* arrivals = nullptr);

// True for the only schemes sources are fetched with: http and https.
bool isFetchableUrl(const juce::String& url);

} // namespace QB::Audio
