#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <optional>

namespace QB::Audio
{

// How the samples of a WAV body are laid out, once the body check has passed.
struct WavBody
{
    enum class Encoding
    {
        uint8,   // PCM 8-bit, offset binary
        int16,   // PCM 16-bit
        int24,   // PCM 24-bit
        int32,   // PCM 32-bit
        float32, // IEEE float
        float64  // IEEE double
    };

    int numChannels = 0;     // 1 to maxChannels
    double sampleRate = 0.0; // positive
    int64_t numFrames = 0;   // whole frames present in the body (may be 0)
    Encoding encoding = Encoding::int16;
    int bitsPerSample = 0;    // 8, 16, 24, 32 or 64
    int64_t dataOffset = 0;   // byte offset of frame 0 in the body
    int bytesPerFrame = 0;    // numChannels * bitsPerSample / 8
    int64_t dataEnd = INT64_MAX; // the header's bound on the frames' bytes: with more bytes
                                 // present, numFrames = (min(bytes, dataEnd) - dataOffset) / bytesPerFrame

    static constexpr int maxChannels = 64;
};

// Checks a WAV body from outside (RIFF, RF64 or BW64 with "ds64"): PCM 8/16/24/32-bit or
// float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE with any channel mask, 1 to 64 channels, a
// positive rate, "fmt " before "data". Size fields that are 0, 0xFFFFFFFF or larger than the
// bytes present (headers written to a pipe) mean "up to the end of what is there". Anything
// else gives nullopt. Never reads outside [bytes, bytes + size) and never throws.
std::optional<WavBody> parseWavBody(const char* bytes, size_t size);

// Decodes numFrames frames that start at `frames` (frame 0 of the span) into
// channels[0 .. numChannels - 1], each with room for numFrames floats. The values are the
// source cache's: what the body decodes to, stored as a 24-bit sample and read back (so 24-bit
// quantisation, with its rounding, applied).
void decodeWavFrames(const WavBody& body, const char* frames, int numFrames, float* const* channels,
                     int numChannels);

// The source cache's value of one decoded sample: written as 24-bit and read back.
float quantise24(float sample);

} // namespace QB::Audio
