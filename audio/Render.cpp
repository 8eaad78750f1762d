#include "Render.h"

#include "Memory.h"

#include <algorithm>

namespace QB::Audio
{

namespace
{
// Source frames decoded at a time: up to 16384, and never more than about a megabyte of raw
// bytes for wide sources.
int chunkFramesFor(const WavBody& body)
{
    return std::clamp((1 << 20) / std::max(body.bytesPerFrame, 1), 256, 1 << 14);
}
} // namespace

OpenSources openSources(const std::vector<const Track*>& tracks, const Sources& sources, std::set<juce::String>& missing)
{
    OpenSources readers;
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            if (region.length <= 0 || readers.count(region.source) != 0 || missing.count(region.source) != 0)
                continue;
            const auto it = sources.sources.find(region.source);
            auto reader = it != sources.sources.end() && it->second != nullptr
                              ? SourceReader::open(it->second->file.getFile())
                              : nullptr;
            if (reader != nullptr && reader->body().numFrames > 0)
                readers[region.source] = std::move(reader);
            else
                missing.insert(region.source);
        }
    return readers;
}

void addTracks(const std::vector<const Track*>& tracks, const OpenSources& readers, int64_t length, int64_t start,
               int n, float* const* out, int numChannels, RenderScratch& scratch)
{
    const int64_t end = std::min<int64_t>(start + n, length);
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            if (region.length <= 0)
                continue;
            const auto it = readers.find(region.source);
            if (it == readers.end())
                continue;
            const auto& reader = *it->second;

            // Region position p lands on timeline frame startTime + p and plays source frame
            // p + offset; it is heard where both exist and the frame lies in this block.
            const int64_t at = region.startTime, offset = region.offset;
            const int64_t first = std::max({int64_t {0}, -at, -offset, std::max<int64_t>(start, 0) - at});
            const int64_t last = std::min({int64_t {region.length}, reader.body().numFrames - offset, end - at});
            if (last <= first)
                continue;

            const int channels = std::min(numChannels, reader.body().numChannels);
            const int chunkFrames = chunkFramesFor(reader.body());
            scratch.decoded.resize(static_cast<size_t>(chunkFrames) * static_cast<size_t>(channels));
            float* decoded[WavBody::maxChannels];
            for (int c = 0; c < channels; ++c)
                decoded[c] = scratch.decoded.data() + static_cast<size_t>(c) * chunkFrames;

            for (auto p = first; p < last; p += chunkFrames)
            {
                const auto k = static_cast<int>(std::min<int64_t>(chunkFrames, last - p));
                if (! reader.read(p + offset, k, decoded, channels, scratch.raw))
                    break;
                const auto into = static_cast<size_t>(at + p - start);
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::addWithMultiply(out[c] + into, decoded[c], track->volume, k);
            }
        }
}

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
    const std::vector<const Track*> one {&track};
    std::set<juce::String> missing;
    const auto readers = openSources(one, sources, missing);
    RenderScratch scratch;
    addTracks(one, readers, target.getNumSamples(), 0, target.getNumSamples(), target.getArrayOfWritePointers(),
              target.getNumChannels(), scratch);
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
