#pragma once

#include "Sources.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QB::Audio
{

// Positions and lengths are counted in samples at the project's sample rate.
struct Region
{
    juce::String source;
    int32_t startTime = 0;
    int32_t length = 0; // 0 or less: ignored by every consumer
    int32_t offset = 0; // negative: the region starts with that many samples of silence
    juce::String name;
};

struct Track
{
    float volume = 1.0f;
    int32_t trackOrder = 0; // only used in file names
    juce::String instrument;
    juce::String musicianName;
    juce::String name;
    std::vector<Region> regions;
};

struct Project
{
    std::string name = "SongName"; // UTF-8 bytes as received
    double sampleRate = 48000.0;
    int32_t length = 0;
    std::map<juce::String, Track> tracks; // juce::String's order: code points, so "10" < "2"
    // The description's own "sources", read but not fetched (the export session fetches them
    // into `sources`); empty when it has none.
    std::vector<ListedSource> sourceList;
    Sources sources;
};

// Reads a project description, fetching nothing; throws the JSON library's exceptions at the
// first bad value (a "url" in its "sources" that is not text included).
Project parseProject(const nlohmann::json& description);

} // namespace QB::Audio
