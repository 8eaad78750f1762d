/*
 * Implements the test-only audio helpers declared in Reference.h. readWav decodes a file through
 * Audio::SourceReader into whole per-channel float vectors. loadSource looks an id up in an
 * Audio::Sources set and decodes its file, and decodeAll builds a map of every id that way.
 * referenceRender consumes that map, mixing tracks into a stereo buffer with plain per-sample
 * loops. juceWav24 encodes channels with JUCE's own 24-bit WAV writer for byte comparison.
 */
#include "Reference.h"

#include "audio/Sources.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace QB::Test
{

float Decoded::magnitude(int64_t start, int64_t count) const
{
    // The largest of the per-channel magnitudes; 0 when there are no channels.
    float most = 0.0f;
    for (int c = 0; c < numChannels(); ++c)
        most = std::max(most, magnitude(c, start, count));
    return most;
}

float Decoded::magnitude(int channel, int64_t start, int64_t count) const
{
    float most = 0.0f;
    // at() throws std::out_of_range for a channel index the audio does not have.
    const auto& samples = channels.at(static_cast<size_t>(channel));
    // The loop stops at numFrames, so a window running past the end, such as start 590 and count
    // 64 over 600 frames, reads only frames 590 to 599.
    for (auto i = start; i < std::min<int64_t>(start + count, numFrames()); ++i)
        most = std::max(most, std::abs(samples[static_cast<size_t>(i)]));
    return most;
}

Decoded readWav(const juce::File& file)
{
    Decoded out;
    const auto reader = Audio::SourceReader::open(file);
    // An unopenable file gives a Decoded with no channels and zero rate.
    if (reader == nullptr)
        return out;
    const auto& body = reader->body();
    out.sampleRate = body.sampleRate;
    out.bitsPerSample = body.bitsPerSample;
    // Every channel gets numFrames zeroed samples, so read can fill them in place through ptrs.
    out.channels.assign(static_cast<size_t>(body.numChannels), std::vector<float>(static_cast<size_t>(body.numFrames)));
    std::vector<float*> ptrs;
    for (auto& c : out.channels)
        ptrs.push_back(c.data());
    std::vector<char> scratch;
    // A failed read drops all channels, giving the same empty result as an unopenable file, though
    // sampleRate and bitsPerSample stay set.
    if (! reader->read(0, static_cast<int>(body.numFrames), ptrs.data(), body.numChannels, scratch))
        out.channels.clear();
    return out;
}

std::optional<Decoded> loadSource(const Audio::Sources& sources, const juce::String& id)
{
    const auto it = sources.sources.find(id);
    if (it == sources.sources.end())
        return std::nullopt;
    // A null entry gives an empty Decoded, while an id absent from the set gives nullopt.
    return it->second != nullptr ? readWav(it->second->file.getFile()) : Decoded {};
}

SourceAudio decodeAll(const Audio::Sources& sources)
{
    SourceAudio all;
    for (const auto& [id, source] : sources.sources)
        all[id] = *loadSource(sources, id);
    return all;
}

std::vector<std::vector<float>> referenceRender(const Audio::Project& project,
                                                const std::vector<const Audio::Track*>& tracks,
                                                const SourceAudio& sources)
{
    // A negative project length gives empty buffers instead of a negative size.
    const auto length = std::max<int64_t>(0, project.length);
    // Always two channels, whatever the sources hold.
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(length), 0.0f));
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            const auto it = sources.find(region.source);
            // Regions with no length or an unknown source add nothing.
            if (region.length <= 0 || it == sources.end())
                continue;
            const auto& source = it->second;
            // A mono source feeds only channel 0, and source channels past the second are ignored.
            for (int c = 0; c < std::min(2, source.numChannels()); ++c)
                for (int64_t p = 0; p < region.length; ++p)
                {
                    // Both sums are taken in 64 bits, so int32 extremes in startTime or offset
                    // cannot overflow.
                    const int64_t at = int64_t {region.startTime} + p, from = p + region.offset;
                    // Frames outside the timeline or the source are skipped; a region starting at
                    // -20 loses its first 20 positions.
                    if (at >= 0 && at < length && from >= 0 && from < source.numFrames())
                        out[static_cast<size_t>(c)][static_cast<size_t>(at)]
                            += source.channels[static_cast<size_t>(c)][static_cast<size_t>(from)] * track->volume;
                }
        }
    return out;
}

juce::MemoryBlock juceWav24(const std::vector<std::vector<float>>& channels, double sampleRate)
{
    // The frame count is taken from the first channel; an empty list makes at() throw.
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(channels.at(0).size()));
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom(static_cast<int>(c), 0, channels[c].data(), static_cast<int>(channels[c].size()));
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    // The writer takes over the memory stream; it writes the given channel count at 24 bits with
    // no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(new juce::MemoryOutputStream(bytes, false),
                                                                        sampleRate,
                                                                        static_cast<unsigned>(channels.size()), 24, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    // Destroying the writer flushes the header and samples into bytes, so it must happen before
    // bytes is returned.
    writer.reset();
    return bytes;
}

} // namespace QB::Test
