#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <stdexcept>

namespace QB::Audio
{

// Thrown when an audio buffer would not fit into the memory this process can still get.
// Failing the command is better than letting the kernel kill the whole application.
struct OutOfMemory : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Bytes the process can still allocate: the smaller of the system's available memory and what
// its cgroup allows. Read afresh on every call.
int64_t availableMemoryBytes();

// A cleared buffer of the given shape. Negative counts give 0; throws OutOfMemory when the
// samples exceed a 32-bit count or the bytes exceed availableMemoryBytes().
juce::AudioBuffer<float> makeBuffer(int64_t numChannels, int64_t numSamples, bool clear = true);

} // namespace QB::Audio
