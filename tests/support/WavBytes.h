#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QB::Test
{

enum class WavSampleFormat
{
    pcm16,
    pcm24,
    float32
};

// The bytes of a canonical RIFF/WAVE file ("fmt " then "data") holding the given samples,
// one vector per channel, all of the same length. Samples are in [-1, 1] and are rounded
// to the integer formats, so a test can predict what a reader gives back.
std::string wavBytes(const std::vector<std::vector<float>>& channels, int sampleRate = 48000,
                     WavSampleFormat format = WavSampleFormat::pcm16);

// A ramp helper for fixtures whose samples must be told apart: value i is (i % period) / period * scale.
std::vector<float> ramp(int numSamples, int period = 1000, float scale = 0.5f);

// Little-endian field writers, for tests that build malformed headers by hand.
void putU16(std::string& out, uint16_t v);
void putU32(std::string& out, uint32_t v);

} // namespace QB::Test
