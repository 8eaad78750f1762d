#include "Render.h"

#include "Memory.h"

#include <algorithm>

namespace QB::Audio
{

juce::AudioBuffer<float> extractRegion(const juce::AudioBuffer<float>& source, const Region& region)
{
    const juce::int64 length = std::max(0, region.length);
    auto segment = makeBuffer(source.getNumChannels(), length);

    // 64-bit arithmetic: offsets near the 32-bit limits must not wrap.
    const juce::int64 offset = region.offset;
    const juce::int64 from = std::max<juce::int64>(0, offset);
    const juce::int64 to = std::max<juce::int64>(0, -offset);
    const juce::int64 count = std::min(source.getNumSamples() - from, length - to);
    if (count > 0)
        for (int c = 0; c < source.getNumChannels(); ++c)
            segment.copyFrom(c, static_cast<int>(to), source, c, static_cast<int>(from), static_cast<int>(count));
    return segment;
}

void mixTrack(juce::AudioBuffer<float>& target, const Sources& sources, const Track& track)
{
    for (const auto& region : track.regions)
    {
        if (region.length <= 0)
            continue;
        const auto clip = sources.loadClip(region.source);
        if (clip == nullptr || clip->buffer.getNumSamples() == 0)
            continue;

        // Only the part of the segment that lands inside the target is ever heard; cut just
        // that, so a region far longer than the project costs nothing.
        const juce::int64 start = region.startTime;
        const juce::int64 first = std::max<juce::int64>(0, -start);
        const juce::int64 last = std::min<juce::int64>(region.length, target.getNumSamples() - start);
        if (last <= first)
            continue;

        Region visible = region;
        visible.offset = static_cast<int32_t>(juce::jlimit<juce::int64>(INT32_MIN, INT32_MAX, region.offset + first));
        visible.length = static_cast<int32_t>(last - first);
        const auto segment = extractRegion(clip->buffer, visible);

        const int channels = std::min(segment.getNumChannels(), target.getNumChannels());
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply(target.getWritePointer(c, static_cast<int>(start + first)),
                                                         segment.getReadPointer(c), track.volume, visible.length);
    }
}

AudioClip silentProjectClip(const Project& project)
{
    AudioClip clip;
    clip.bitsPerSample = 32;
    clip.sampleRate = project.sampleRate;
    clip.buffer = makeBuffer(2, project.length);
    return clip;
}

AudioClip renderTrack(const Project& project, const juce::String& trackKey, const Sources& sources)
{
    auto clip = silentProjectClip(project);
    const auto it = project.tracks.find(trackKey);
    if (it != project.tracks.end())
        mixTrack(clip.buffer, sources, it->second);
    return clip;
}

} // namespace QB::Audio
