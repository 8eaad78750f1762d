/*
 * Builds the bytes of a WAV file in memory: a 44-byte header made of "RIFF", a 16-byte "fmt "
 * chunk and a "data" chunk header, followed by interleaved samples, with every field written
 * little-endian through putU16 and putU32. ramp makes sample values that differ from one index to
 * the next within a period.
 */
#include "WavBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace QB::Test
{

void putU16(std::string& out, uint16_t v)
{
    // Low byte first, as RIFF requires.
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string wavBytes(const std::vector<std::vector<float>>& channels, int sampleRate, WavSampleFormat format)
{
    const auto numChannels = static_cast<uint16_t>(channels.size());
    const size_t numSamples = channels.empty() ? 0 : channels[0].size();
    for (const auto& c : channels)
        if (c.size() != numSamples)
            throw std::invalid_argument("wavBytes: channels differ in length");

    const uint16_t bits = format == WavSampleFormat::pcm16 ? 16 : format == WavSampleFormat::pcm24 ? 24 : 32;
    // Bytes per frame: two channels at pcm24 give 2 * 24 / 8 = 6, so 1000 frames make dataBytes
    // 6000.
    const uint16_t blockAlign = static_cast<uint16_t>(numChannels * bits / 8);
    const auto dataBytes = static_cast<uint32_t>(numSamples * blockAlign);

    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // Counts everything after this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data chunk
    // header, plus the data.
    putU32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    putU32(out, 16);
    // Format tag 3 is IEEE float and 1 is integer PCM.
    putU16(out, format == WavSampleFormat::float32 ? 3 : 1);
    putU16(out, numChannels);
    putU32(out, static_cast<uint32_t>(sampleRate));
    putU32(out, static_cast<uint32_t>(sampleRate) * blockAlign);
    putU16(out, blockAlign);
    putU16(out, bits);
    out += "data";
    putU32(out, dataBytes);

    for (size_t i = 0; i < numSamples; ++i)
    {
        for (const auto& c : channels)
        {
            // Clamped before scaling so that, e.g., 1.5 is written as full scale instead of
            // wrapping around.
            const float s = std::clamp(c[i], -1.0f, 1.0f);
            if (format == WavSampleFormat::float32)
            {
                uint32_t raw;
                std::memcpy(&raw, &s, 4);
                putU32(out, raw);
            }
            else if (format == WavSampleFormat::pcm16)
            {
                // 0.5 * 32767 = 16383.5 rounds away from zero to 16384; -1.0 gives -32767, stored
                // in two's complement as 0x8001.
                const auto v = static_cast<int32_t>(std::lround(s * 32767.0f));
                putU16(out, static_cast<uint16_t>(v));
            }
            else
            {
                // The low three bytes of the two's complement value: -1.0 gives -8388607, written
                // as 0x800001.
                const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(s * 8388607.0)));
                out.push_back(static_cast<char>(v & 0xff));
                out.push_back(static_cast<char>((v >> 8) & 0xff));
                out.push_back(static_cast<char>((v >> 16) & 0xff));
            }
        }
    }
    return out;
}

std::vector<float> ramp(int numSamples, int period, float scale)
{
    // A negative count gives an empty vector; with period 4 and scale 0.5 the values run 0, 0.125,
    // 0.25, 0.375, then 0 again.
    std::vector<float> v(static_cast<size_t>(std::max(0, numSamples)));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i % static_cast<size_t>(period)) / static_cast<float>(period) * scale;
    return v;
}

} // namespace QB::Test
