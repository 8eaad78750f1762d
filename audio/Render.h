#pragma once

#include "Project.h"

#include <map>
#include <vector>

namespace QB::Audio
{

// The readers of the sources an export uses, opened once and shared by its workers.
using OpenSources = std::map<juce::String, std::shared_ptr<const SourceReader>>;

// Opens every source the regions of `tracks` use; ids that are absent or unreadable go to
// `missing` (regions with a length of 0 or less use nothing).
OpenSources openSources(const std::vector<const Track*>& tracks, const Sources& sources, std::set<juce::String>& missing);

// Per-thread buffers for rendering, reused from block to block.
struct RenderScratch
{
    std::vector<float> decoded;
    std::vector<char> raw;
};

// Adds frames [start, start + n) of the timeline of `tracks` into `out` (numChannels channels,
// n frames each): tracks in the given order, regions in their order, each source frame times
// the track's volume, source channel c into channel c. Only timeline frames in [0, length)
// take part. The same operations per sample, in the same order, as rendering whole buffers.
void addTracks(const std::vector<const Track*>& tracks, const OpenSources& readers, int64_t length, int64_t start,
               int n, float* const* out, int numChannels, RenderScratch& scratch);

// The region's span of `source`: source channel count, exactly max(0, region.length) samples,
// source sample p + offset at position p where that exists, silence elsewhere.
juce::AudioBuffer<float> extractRegion(const juce::AudioBuffer<float>& source, const Region& region);

// Adds every region of the track (length > 0, source present and not empty) into `target`,
// scaled by the track's volume; source channel c goes to target channel c. Parts that fall
// outside the target (before 0 or past its end, channels beyond its count) are dropped.
void mixTrack(juce::AudioBuffer<float>& target, const Sources& sources, const Track& track);

// A stereo clip of the project's length at its sample rate with the track under `trackKey`
// mixed in; silence for an unknown key. A negative length gives 0 samples; a length whose
// buffer does not fit into memory throws OutOfMemory. Exports stream instead (Exports.h).
AudioClip renderTrack(const Project& project, const juce::String& trackKey, const Sources& sources);

// The silent stereo clip every whole-buffer render starts from.
AudioClip silentProjectClip(const Project& project);

} // namespace QB::Audio
