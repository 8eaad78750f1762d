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
    Sources sources;
};

// Parses a project description; throws the JSON library's exceptions at the first bad value.
// When the description has "sources" it downloads them (see parseSources) under `limits`, for `job`.
Project parseProject(const nlohmann::json& description, const DownloadLimits& limits = {}, const Job& job = {});

} // namespace QB::Audio
