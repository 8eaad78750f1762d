#pragma once

#include "AudioClip.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace QB::Audio
{

// A downloaded source, decoded and kept as a temporary 24-bit WAV file. The file goes away
// with the last holder.
struct Source
{
    juce::String url;
    juce::TemporaryFile file {".wav"};
};

// Source id -> shared source. Copies share the Source records.
struct Sources
{
    std::map<juce::String, std::shared_ptr<Source>> sources;

    // The source stored under `id` when it was fetched from exactly `url`, else null.
    std::shared_ptr<Source> findReusable(const juce::String& id, const juce::String& url) const;

    // Null for an unknown id; otherwise the source's audio, or an empty clip when its file
    // cannot be read. Reads without locking: the set must not change meanwhile.
    std::unique_ptr<AudioClip> loadClip(const juce::String& id) const;

    // A reader for the source's file, the one loadClip reads through; null when the id is
    // unknown or the file cannot be read. Lets rendering decode just the span it needs.
    std::unique_ptr<juce::AudioFormatReader> openReader(const juce::String& id) const;
};

// How long parseSources waits. The defaults give about one minute; tests shorten them.
struct DownloadLimits
{
    int maxPolls = 60000; // checks of the pool, pollMs apart
    int pollMs = 1;
    int removeTimeoutMs = 1000; // grace for running jobs once the wait is over
};

// Builds a source set from a source list (array, object or null), taking over every source of
// `existing` whose id and url are unchanged and downloading the others in parallel over http
// or https. Blocks until all downloads ended or the wait limit was reached; a download still
// running then is cancelled and can no longer touch the result. A "url" that is not a string
// throws the JSON library's type error 302.
Sources parseSources(const nlohmann::json& list, const Sources& existing, const DownloadLimits& limits = {});

// True for the only schemes sources are fetched with: http and https.
bool isFetchableUrl(const juce::String& url);

} // namespace QB::Audio
