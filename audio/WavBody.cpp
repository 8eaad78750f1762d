#include "WavBody.h"

#include "Int24.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QB::Audio
{

namespace
{

uint16_t u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t u64(const unsigned char* p)
{
    return static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32;
}

int32_t s24(const unsigned char* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16
                                | static_cast<uint32_t>(p[2]) << 24)
           >> 8;
}

bool isTag(const unsigned char* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// Size fields that writers to a pipe leave behind: nothing known, so "the rest of the bytes".
bool isStreamedSize(uint32_t size)
{
    return size == 0 || size == 0xffffffffu;
}

// Fills the encoding from a "fmt " body, or false for a format we do not decode.
bool readFormat(const unsigned char* p, uint32_t size, WavBody& body)
{
    if (size < 16)
        return false;
    uint32_t tag = u16(p);
    const int channels = u16(p + 2);
    const auto rate = u32(p + 4);
    const int bits = u16(p + 14);

    if (tag == 0xfffe)
    {
        // Extensible: the real tag is the first field of the sub-format GUID, whose other 12
        // bytes are the fixed audio-format suffix. The channel mask does not matter here.
        static const unsigned char suffix[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        if (size < 40 || std::memcmp(p + 28, suffix, sizeof(suffix)) != 0)
            return false;
        tag = u32(p + 24);
    }

    using E = WavBody::Encoding;
    if (tag == 1 && bits == 8)
        body.encoding = E::uint8;
    else if (tag == 1 && bits == 16)
        body.encoding = E::int16;
    else if (tag == 1 && bits == 24)
        body.encoding = E::int24;
    else if (tag == 1 && bits == 32)
        body.encoding = E::int32;
    else if (tag == 3 && bits == 32)
        body.encoding = E::float32;
    else if (tag == 3 && bits == 64)
        body.encoding = E::float64;
    else
        return false;

    if (channels < 1 || channels > WavBody::maxChannels || rate == 0 || rate > 0x7fffffff)
        return false;
    body.numChannels = channels;
    body.sampleRate = rate;
    body.bitsPerSample = bits;
    body.bytesPerFrame = channels * bits / 8;
    return true;
}

constexpr float fromInt24 = 1.0f / 8388608.0f;

// 16- and 24-bit integers take the common shortcut: the writer's rounding moves values above
// about half scale down one step (checked against int24Of for every value in the tests).
inline float cached16(int32_t d)
{
    return static_cast<float>(d * 256 - (d > 16384 ? 1 : 0)) * fromInt24;
}

inline float cached24(int32_t d)
{
    return static_cast<float>(d - (d > 4194305 ? 1 : 0)) * fromInt24;
}

template <typename Decode>
void deinterleave(const unsigned char* frames, int numFrames, int stride, int width, int numChannels,
                  float* const* channels, Decode decode)
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = channels[c];
        const unsigned char* p = frames + c * width;
        for (int i = 0; i < numFrames; ++i, p += stride)
            out[i] = decode(p);
    }
}

// The layouts that matter most (mono and stereo, 16- and 24-bit, all channels wanted) in one
// pass over the bytes in order, each sample taken with one little-endian load: about twice as
// fast as assembling bytes channel by channel. The last frame goes byte by byte, so no load
// reaches past the span. The values are those of u16 and s24.
template <int Channels, int Width>
void deinterleaveFixed(const unsigned char* frames, int numFrames, float* const* channels)
{
    float* left = channels[0];
    float* right = channels[Channels - 1];
    const auto sample = [](const unsigned char* p)
    {
        if constexpr (Width == 2)
        {
            int16_t v;
            std::memcpy(&v, p, sizeof(v));
            return cached16(v);
        }
        else
        {
            uint32_t v;
            std::memcpy(&v, p, sizeof(v)); // the byte after the sample is read and shifted out
            return cached24(static_cast<int32_t>(v << 8) >> 8);
        }
    };
    const int whole = Width == 3 ? numFrames - 1 : numFrames;
    int i = 0;
#if defined(__SSE2__)
    // Four or eight samples at a time, with the same integer steps and conversion as cached16
    // and cached24, so the same floats. A comparison that holds gives -1: the step down.
    const auto scale = _mm_set1_ps(fromInt24);
    if constexpr (Width == 2)
    {
        const auto knee = _mm_set1_epi32(16384);
        const auto cached = [&](__m128i d)
        { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(d, 8), _mm_cmpgt_epi32(d, knee))), scale); };
        for (; i + 8 / Channels <= whole; i += 8 / Channels)
        {
            const auto x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i * Channels * 2));
            if constexpr (Channels == 1)
            {
                _mm_storeu_ps(left + i, cached(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)));
                _mm_storeu_ps(left + i + 4, cached(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)));
            }
            else
            {
                _mm_storeu_ps(left + i, cached(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16)));
                _mm_storeu_ps(right + i, cached(_mm_srai_epi32(x, 16)));
            }
        }
    }
    else
    {
        const auto knee = _mm_set1_epi32(4194305);
        // The four 3-byte samples at p (16 bytes are read), sign-extended and cached.
        const auto four = [&](const unsigned char* p)
        {
            const auto x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const auto lo = _mm_unpacklo_epi32(x, _mm_srli_si128(x, 3));
            const auto hi = _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9));
            const auto d = _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(lo, hi), 8), 8);
            return _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(d, _mm_cmpgt_epi32(d, knee))), scale);
        };
        // The 16-byte reads (one for mono, two 12 bytes apart for stereo) stay inside the span.
        const int64_t spanBytes = int64_t {numFrames} * Channels * 3, reach = Channels == 1 ? 16 : 28;
        for (; int64_t {i} * Channels * 3 + reach <= spanBytes; i += 4 / Channels)
        {
            const auto* p = frames + i * Channels * 3;
            if constexpr (Channels == 1)
                _mm_storeu_ps(left + i, four(p));
            else
            {
                const auto a = four(p), b = four(p + 12); // L R L R, twice
                _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        }
    }
#endif
    for (; i < whole; ++i)
    {
        const auto* p = frames + i * Channels * Width;
        left[i] = sample(p);
        if constexpr (Channels == 2)
            right[i] = sample(p + Width);
    }
    for (int i = std::max(whole, 0); i < numFrames; ++i)
    {
        const auto* p = frames + i * Channels * Width;
        for (int c = 0; c < Channels; ++c)
            channels[c][i] = Width == 2 ? cached16(static_cast<int16_t>(u16(p + c * Width))) : cached24(s24(p + c * Width));
    }
}

// Decodes with a fixed-shape loop when the layout has one; false otherwise.
bool decodeFixed(const WavBody& body, const unsigned char* p, int numFrames, float* const* channels, int numChannels)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (numChannels != body.numChannels || numChannels > 2)
        return false;
    using E = WavBody::Encoding;
    if (body.encoding == E::int16)
        numChannels == 1 ? deinterleaveFixed<1, 2>(p, numFrames, channels) : deinterleaveFixed<2, 2>(p, numFrames, channels);
    else if (body.encoding == E::int24)
        numChannels == 1 ? deinterleaveFixed<1, 3>(p, numFrames, channels) : deinterleaveFixed<2, 3>(p, numFrames, channels);
    else
        return false;
    return true;
#else
    (void) body, (void) p, (void) numFrames, (void) channels, (void) numChannels;
    return false;
#endif
}

} // namespace

float quantise24(float sample)
{
    return static_cast<float>(int24Of(sample)) * fromInt24;
}

std::optional<WavBody> parseWavBody(const char* bytes, size_t size)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    const auto total = static_cast<int64_t>(std::min<size_t>(size, INT64_MAX));
    if (bytes == nullptr || total < 12 || ! isTag(b + 8, "WAVE"))
        return std::nullopt;
    const bool rf64 = isTag(b, "RF64") || isTag(b, "BW64");
    if (! rf64 && ! isTag(b, "RIFF"))
        return std::nullopt;

    const auto riffSize = u32(b + 4);
    int64_t end = isStreamedSize(riffSize) ? total : std::min<int64_t>(total, 8 + static_cast<int64_t>(riffSize));
    int64_t ds64Data = -1; // the 64-bit data size from "ds64"
    int64_t riffEnd = isStreamedSize(riffSize) ? INT64_MAX : 8 + static_cast<int64_t>(riffSize);

    WavBody body;
    bool haveFormat = false;
    int64_t pos = 12;
    while (pos + 8 <= end)
    {
        const auto* chunk = b + pos;
        const int64_t chunkSize = u32(chunk + 4);
        const int64_t bodyStart = pos + 8;
        const int64_t left = end - bodyStart;

        if (rf64 && pos == 12 && isTag(chunk, "ds64"))
        {
            if (chunkSize < 24 || chunkSize > left)
                return std::nullopt;
            const auto riff64 = u64(chunk + 8);
            const auto data64 = u64(chunk + 16);
            if (riffSize == 0xffffffffu && riff64 != 0 && riff64 < static_cast<uint64_t>(total - 8))
                end = 8 + static_cast<int64_t>(riff64);
            if (riffSize == 0xffffffffu)
                riffEnd = riff64 != 0 && riff64 < static_cast<uint64_t>(INT64_MAX - 8) ? 8 + static_cast<int64_t>(riff64) : INT64_MAX;
            // A writer that streams leaves these at 0 (or all ones): then the bytes present count.
            if (data64 != 0 && data64 != UINT64_MAX)
                ds64Data = static_cast<int64_t>(std::min<uint64_t>(data64, INT64_MAX));
        }
        else if (isTag(chunk, "fmt "))
        {
            // A real format chunk is 16 to 40 bytes; a large one is no format we know.
            if (chunkSize > 1024 || chunkSize > left || ! readFormat(chunk + 8, static_cast<uint32_t>(chunkSize), body))
                return std::nullopt;
            haveFormat = true;
        }
        else if (isTag(chunk, "data"))
        {
            if (! haveFormat)
                return std::nullopt;
            int64_t dataBytes = chunkSize;
            body.dataEnd = bodyStart + chunkSize;
            if (rf64 && chunkSize == 0xffffffff && ds64Data >= 0)
            {
                dataBytes = ds64Data;
                body.dataEnd = bodyStart + std::min(ds64Data, INT64_MAX - bodyStart);
            }
            else if (isStreamedSize(static_cast<uint32_t>(chunkSize)))
            {
                dataBytes = left;
                body.dataEnd = riffEnd; // with more bytes present, the frames end there
            }
            // A header written before the length was known claims more than is there.
            dataBytes = std::min(dataBytes, std::max<int64_t>(0, total - bodyStart));
            body.dataOffset = bodyStart;
            body.numFrames = dataBytes / body.bytesPerFrame;
            return body;
        }
        else if (chunkSize > left)
        {
            return std::nullopt; // longer than the bytes left
        }
        pos = bodyStart + chunkSize + (chunkSize & 1);
    }
    return std::nullopt;
}

void decodeWavFrames(const WavBody& body, const char* frames, int numFrames, float* const* channels, int numChannels)
{
    if (numFrames <= 0)
        return;
    numChannels = std::min(numChannels, body.numChannels);
    const auto* p = reinterpret_cast<const unsigned char*>(frames);
    const int stride = body.bytesPerFrame;
    const int width = body.bitsPerSample / 8;

    // Each decode gives what JUCE's WAV reader gave the old 24-bit cache writer, then the value
    // that cache held.
    const auto d16 = [](const unsigned char* s) { return cached16(static_cast<int16_t>(u16(s))); };
    const auto d24 = [](const unsigned char* s) { return cached24(s24(s)); };
    if (decodeFixed(body, p, numFrames, channels, numChannels))
        return;
    using E = WavBody::Encoding;
    switch (body.encoding)
    {
        case E::uint8:
            deinterleave(p, numFrames, stride, width, numChannels, channels,
                         [](const unsigned char* s) { return cached16((static_cast<int32_t>(*s) - 128) * 256); });
            break;
        case E::int16:
            deinterleave(p, numFrames, stride, width, numChannels, channels, d16);
            break;
        case E::int24:
            deinterleave(p, numFrames, stride, width, numChannels, channels, d24);
            break;
        case E::int32:
            deinterleave(p, numFrames, stride, width, numChannels, channels,
                         [](const unsigned char* s)
                         {
                             const auto v = static_cast<float>(static_cast<int32_t>(u32(s)));
                             return quantise24(v * (1.0f / static_cast<float>(0x7fffffff)));
                         });
            break;
        case E::float32:
            deinterleave(p, numFrames, stride, width, numChannels, channels,
                         [](const unsigned char* s)
                         {
                             float v;
                             std::memcpy(&v, s, sizeof(v));
                             return quantise24(v);
                         });
            break;
        case E::float64:
            deinterleave(p, numFrames, stride, width, numChannels, channels,
                         [](const unsigned char* s)
                         {
                             double v;
                             std::memcpy(&v, s, sizeof(v));
                             // Beyond the float range the value clips anyway; a plain cast would be undefined.
                             const auto clamped = v != v ? 0.0 : std::clamp(v, -2.0, 2.0);
                             return quantise24(static_cast<float>(clamped));
                         });
            break;
    }
}

} // namespace QB::Audio
