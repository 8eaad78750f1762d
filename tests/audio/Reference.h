#pragma once

// What only the tests need of audio: reading files and sources back whole, and a reference
// render written plainly over whole buffers, so the exporter's block-by-block mixing is checked
// against arithmetic it does not share.

#include "audio/Project.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QB::Test
{

// Audio read back whole: one vector of samples per channel.
struct Decoded
{
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    std::vector<std::vector<float>> channels;

    int numChannels() const { return static_cast<int>(channels.size()); }
    int64_t numFrames() const { return channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()); }
    float sample(int channel, int64_t frame) const { return channels.at(size_t(channel)).at(size_t(frame)); }
    // The largest magnitude in frames [start, start + count) of one channel, or of every channel.
    float magnitude(int channel, int64_t start, int64_t count) const;
    float magnitude(int64_t start, int64_t count) const;
};

// A source of a set, decoded whole as the exports read it; nullopt for an id not in the set,
// nothing (no channels) for one whose file cannot be read.
std::optional<Decoded> loadSource(const Audio::Sources& sources, const juce::String& id);

// A WAV file read back whole; no channels when it cannot be read.
Decoded readWav(const juce::File& file);

// The sources' audio by id, as the exports read them.
using SourceAudio = std::map<juce::String, Decoded>;
SourceAudio decodeAll(const Audio::Sources& sources);

// The reference render: a stereo buffer of the project's length with `tracks` summed in, in
// order, each region's source frame p + offset at timeline frame startTime + p times the
// track's volume, source channel c into channel c, where both frames exist.
std::vector<std::vector<float>> referenceRender(const Audio::Project& project,
                                                const std::vector<const Audio::Track*>& tracks,
                                                const SourceAudio& sources);

// The bytes JUCE's own WAV writer makes of these channels at 24 bits.
juce::MemoryBlock juceWav24(const std::vector<std::vector<float>>& channels, double sampleRate);

} // namespace QB::Test
