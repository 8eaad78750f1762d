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

// What a block waits for: the frames [0, frames) of a source still arriving.
struct Need
{
    const SourceReader* reader = nullptr;
    int64_t frames = 0;

    bool met() const { return reader->hasFrames(frames); }
};

// Appends to `needs` what addTracks over the same block waits for, one entry per source still
// arriving that it reads; nothing when every source it reads is complete.
void tracksNeeds(const std::vector<const Track*>& tracks, const OpenSources& readers, int64_t length, int64_t start,
                 int n, std::vector<Need>& needs);

} // namespace QB::Audio
