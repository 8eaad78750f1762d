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
    constexpr juce::int64 block = 1 << 16;
    for (const auto& region : track.regions)
    {
        if (region.length <= 0)
            continue;

        // Region position p lands on target sample startTime + p and plays source sample
        // p + offset. Only positions inside the target and inside the source are heard, so
        // only that span is decoded, block by block, and added in place: the same sums as
        // cutting the whole region out of the whole source, without holding either.
        const juce::int64 start = region.startTime, offset = region.offset;
        const juce::int64 first = std::max<juce::int64>(0, -start);
        const juce::int64 last = std::min<juce::int64>(region.length, target.getNumSamples() - start);
        if (last <= first)
            continue;

        const auto reader = sources.openReader(region.source);
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            continue;

        const auto from = std::max<juce::int64>(0, offset + first);
        const auto to = std::min<juce::int64>(reader->lengthInSamples, offset + last);
        if (to <= from)
            continue;

        auto scratch = makeBuffer(reader->numChannels, std::min(block, to - from), false);
        const int channels = std::min(scratch.getNumChannels(), target.getNumChannels());
        for (auto pos = from; pos < to; pos += block)
        {
            const auto n = static_cast<int>(std::min(block, to - pos));
            reader->read(&scratch, 0, n, pos, true, true);
            const auto at = static_cast<int>(start + pos - offset);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::addWithMultiply(target.getWritePointer(c, at), scratch.getReadPointer(c),
                                                             track.volume, n);
        }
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
