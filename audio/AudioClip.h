#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace QB::Audio
{

// Audio in memory, one buffer channel per source channel.
struct AudioClip
{
    int bitsPerSample = 32; // what the reader reported; never used for writing
    double sampleRate = 0.0;
    juce::AudioBuffer<float> buffer;

    // Writes a 24-bit PCM WAV at sampleRate. A clip without samples or channels writes nothing
    // and leaves an existing file alone. The file is written under a temporary name beside the
    // target and renamed over it when complete, so a failed write never leaves a partial file
    // under the target's name. Returns false only when a write was due and failed.
    bool writeWav(const juce::File& target) const;
};

// The process-wide audio format registry (WAV first), created on first use.
class DefaultFormatManager : public juce::DeletedAtShutdown
{
public:
    ~DefaultFormatManager() override;

    juce::AudioFormatManager manager;

    JUCE_DECLARE_SINGLETON(DefaultFormatManager, false)

private:
    DefaultFormatManager();
};

// Writes a 24-bit PCM WAV the way AudioClip::writeWav does (temporary name, rename when
// complete), with the samples supplied by `writeSamples`, which returns false on failure.
bool writeWav24(const juce::File& target, double sampleRate, int numChannels,
                const std::function<bool(juce::AudioFormatWriter&)>& writeSamples);

// Copies everything `reader` holds into a 24-bit WAV at the reader's sample rate, block by
// block, so a long source never sits in memory whole. Writes nothing for a reader without
// samples or channels; false when nothing was written or `shouldStop` said so.
bool transcodeToWav(juce::AudioFormatReader& reader, const juce::File& target,
                    const std::function<bool()>& shouldStop = {});

// Reads the whole of a reader into a clip. The buffer is allocated through makeBuffer, so an
// absurd length throws OutOfMemory instead of exhausting memory. `shouldStop` is polled between
// blocks; when it returns true the clip comes back empty.
AudioClip readWholeClip(juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop = {});

} // namespace QB::Audio
