#pragma once

#include "audio/WavBody.h"

#include <algorithm>
#include <cstdint>

namespace QB::Test
{

// Frames [firstFrame, firstFrame + numFrames) of a checked WAV body held in memory, as the source
// cache decodes them; frames outside the body come out silent. (The exports read files through
// SourceReader; tests and fuzzing decode bodies in memory.)
inline void readWavFrames(const Audio::WavBody& body, const char* bytes, int64_t firstFrame, int numFrames,
                          float* const* channels)
{
    if (numFrames <= 0)
        return;
    for (int c = 0; c < body.numChannels; ++c)
        std::fill(channels[c], channels[c] + numFrames, 0.0f);
    const int64_t from = std::max<int64_t>(firstFrame, 0);
    const int64_t to = std::min<int64_t>(firstFrame + numFrames, body.numFrames);
    if (to <= from)
        return;
    float* shifted[Audio::WavBody::maxChannels];
    for (int c = 0; c < body.numChannels; ++c)
        shifted[c] = channels[c] + (from - firstFrame);
    Audio::decodeWavFrames(body, bytes + body.dataOffset + from * body.bytesPerFrame, static_cast<int>(to - from),
                           shifted, body.numChannels);
}

} // namespace QB::Test
