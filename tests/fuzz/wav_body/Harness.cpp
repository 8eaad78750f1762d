// A downloaded body, any bytes: the check never reads outside them, what it accepts lies inside
// them, and decoding any span, inside the body or not, gives cache values within [-1, 1].
#include "audio/WavBody.h"
#include "tests/audio/WavFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace QB::Audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto body = parseWavBody(bytes, size);
    if (! body)
        return 0;

    if (body->numChannels < 1 || body->numChannels > WavBody::maxChannels || ! (body->sampleRate > 0)
        || body->bytesPerFrame != body->numChannels * body->bitsPerSample / 8 || body->numFrames < 0
        || body->dataOffset < 0 || body->dataOffset + body->numFrames * body->bytesPerFrame > int64_t(size))
        std::abort();

    constexpr int blockFrames = 512;
    std::vector<std::vector<float>> channels(size_t(body->numChannels), std::vector<float>(blockFrames));
    std::vector<float*> out;
    for (auto& c : channels)
        out.push_back(c.data());

    // The start, the end reaching past the last frame, and a span wholly outside.
    const int64_t starts[] = {0, std::max<int64_t>(0, body->numFrames - blockFrames / 2), body->numFrames + 7, -3};
    for (const auto first : starts)
    {
        QB::Test::readWavFrames(*body, bytes, first, blockFrames, out.data());
        for (const auto& c : channels)
            for (const float v : c)
                if (! (v >= -1.0f && v <= 1.0f))
                    std::abort();
    }
    return 0;
}
