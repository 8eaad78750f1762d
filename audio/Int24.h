#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

namespace QB::Audio
{

// JUCE's roundToInt: round half to even through the 1.5 * 2^52 trick, bit for bit (NaN included).
inline int32_t roundLikeJuce(double value)
{
    const double shifted = value + 6755399441055744.0;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof(bits));
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// The 24-bit value JUCE's writer stores for a float sample: clip at +-1, scale by 2^31 - 1 in
// double, round, keep the top 24 bits.
inline int32_t int24Of(float sample)
{
    const double samp = sample;
    int32_t v;
    if (samp <= -1.0)
        v = INT_MIN;
    else if (samp >= 1.0)
        v = INT_MAX;
    else
        v = roundLikeJuce(static_cast<double>(INT_MAX) * samp);
    return v >> 8;
}

} // namespace QB::Audio
