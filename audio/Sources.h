#pragma once

#include "Download.h"
#include "WavBody.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace QB::Audio
{

// A downloaded source: its body, checked as a WAV body, kept as it arrived in a temporary file.
// That file is the source cache: readers decode it with the 24-bit quantisation the cache
// always applied. The file goes away with the last holder.
struct Source
{
    juce::String url;
    juce::TemporaryFile file {".wav"};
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
    ~SourceReader();

    const WavBody& body() const { return layout; }

    // Frames [first, first + n) of the first `numChannels` channels into `channels`, each with
    // room for n floats; frames outside the body are silent. `scratch` holds the raw bytes and
    // is grown as needed. False when the file could not be read.
    bool read(int64_t first, int n, float* const* channels, int numChannels, std::vector<char>& scratch) const;

private:
    SourceReader(int fd, const WavBody& body);
    int fd;
    WavBody layout;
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
