#pragma once

#include "AudioClip.h"

#include <functional>
#include <optional>

namespace QB::Audio
{

// Where the samples of a checked WAV file are and how they are laid out.
struct WavLayout
{
    juce::MemoryBlock formatChunk; // the "fmt " chunk's body, verbatim
    int numChannels = 0;
    int bitsPerSample = 0;
    juce::int64 dataStart = 0; // byte offset of the sample data in the file
    juce::int64 dataBytes = 0; // whole frames only
};

constexpr int maxWavChannels = 64;

// Checks a RIFF/WAVE file from outside before JUCE's reader sees it: every chunk must fit in the
// bytes that are really there, the format must be PCM 8/16/24/32-bit or 32-bit float (plain or
// extensible) with 1 to maxWavChannels channels and a positive rate, and "fmt " must precede
// "data". Anything else gives nullopt.
std::optional<WavLayout> checkWav(juce::InputStream& in);

// A reader for a downloaded file that passed checkWav, or null. JUCE's reader only ever sees
// a clean header made of the checked format and the data chunk, so metadata chunks with
// hostile counts never reach it.
std::unique_ptr<juce::AudioFormatReader> openCheckedWav(const juce::File& file);

} // namespace QB::Audio
