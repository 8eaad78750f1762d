#pragma once

#include "Project.h"

namespace QB::Audio
{

// The region's span of `source`: source channel count, exactly max(0, region.length) samples,
// source sample p + offset at position p where that exists, silence elsewhere.
juce::AudioBuffer<float> extractRegion(const juce::AudioBuffer<float>& source, const Region& region);

// Adds every region of the track (length > 0, source present and not empty) into `target`,
// scaled by the track's volume; source channel c goes to target channel c. Parts that fall
// outside the target (before 0 or past its end, channels beyond its count) are dropped.
// Each region reads its source's file again, but only the samples it contributes.
void mixTrack(juce::AudioBuffer<float>& target, const Sources& sources, const Track& track);

// A stereo clip of the project's length at its sample rate with the track under `trackKey`
// mixed in; silence for an unknown key. A negative length gives 0 samples; a length whose
// buffer does not fit into memory throws OutOfMemory.
AudioClip renderTrack(const Project& project, const juce::String& trackKey, const Sources& sources);

// The silent stereo clip every render starts from.
AudioClip silentProjectClip(const Project& project);

} // namespace QB::Audio
