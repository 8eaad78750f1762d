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

} // namespace QB::Audio
