/*
 * Tests parseWavBody, which reads the RIFF or RF64 header of a WAV held in memory into a WavBody,
 * and readWavFrames, which then decodes frames from the same bytes into per-channel float buffers.
 * Bodies are built by hand with chunk, fmtBody and riff, so sizes can be stated falsely. Decoded
 * samples are compared against quantise24, which is itself checked against JUCE's own 24-bit write
 * and read.
 */
#include "Helpers.h"

#include "audio/WavBody.h"
#include "WavFrames.h"

#include <climits>
#include <cstring>

using namespace QB::Audio;
using namespace QB::Test;

namespace
{

// What JUCE's 24-bit writer and reader make of a float: the reference for the cache's values.
float throughJuce24(float sample)
{
    juce::AudioBuffer<float> one(1, 1);
    one.setSample(0, 0, sample);
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(stream, 48000, 1, 24, {}, 0));
        w->writeFromAudioSampleBuffer(one, 0, 1);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(
        wav.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
    juce::AudioBuffer<float> back(1, 1);
    r->read(&back, 0, 1, 0, true, true);
    return back.getSample(0, 0);
}

std::string chunk(const char* tag, const std::string& body, uint32_t claimed)
{
    std::string c(tag, 4);
    putU32(c, claimed);
    c += body;
    // Odd bodies get a zero pad byte that the claimed size leaves out, so the next chunk starts on
    // an even offset.
    if (body.size() & 1)
        c += '\0';
    return c;
}

std::string chunk(const char* tag, const std::string& body)
{
    return chunk(tag, body, static_cast<uint32_t>(body.size()));
}

std::string fmtBody(uint16_t tag, uint16_t channels, uint16_t bits, bool extensible = false, uint32_t mask = 0)
{
    std::string f;
    putU16(f, extensible ? 0xfffe : tag);
    putU16(f, channels);
    // The rate is fixed at 44100. For example, two 16-bit channels give a byte rate of 176400 and
    // 4-byte frames.
    putU32(f, 44100);
    putU32(f, 44100u * channels * bits / 8);
    putU16(f, static_cast<uint16_t>(channels * bits / 8));
    putU16(f, bits);
    if (extensible)
    {
        // The 22-byte extension holds valid bits, the mask, then the real tag as the first 4 of 16
        // trailing bytes, while the leading tag field carries only the extensible marker.
        putU16(f, 22);
        putU16(f, bits);
        putU32(f, mask);
        putU32(f, tag);
        f += std::string("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    }
    return f;
}

std::string riff(const std::string& chunks, uint32_t claimed)
{
    std::string out = "RIFF";
    putU32(out, claimed);
    return out + "WAVE" + chunks;
}

std::string riff(const std::string& chunks)
{
    // Claims 4 for "WAVE" plus the chunk bytes, the size a correct file would state.
    return riff(chunks, static_cast<uint32_t>(4 + chunks.size()));
}

std::vector<float> decodeChannel(const WavBody& body, const std::string& bytes, int channel)
{
    // One buffer per channel, each numFrames long, plus a pointer array, because readWavFrames
    // fills the channels separately.
    std::vector<std::vector<float>> out(static_cast<size_t>(body.numChannels),
                                        std::vector<float>(static_cast<size_t>(body.numFrames)));
    std::vector<float*> ptrs;
    for (auto& c : out)
        ptrs.push_back(c.data());
    // Decodes every frame from 0 and returns only the requested channel.
    QB::Test::readWavFrames(body, bytes.data(), 0, static_cast<int>(body.numFrames), ptrs.data());
    return out[static_cast<size_t>(channel)];
}

} // namespace

TEST(WavBody, IntegerShortcutsMatchTheWritersRoundingForEveryValue)
{
    // Every 16-bit value, and every 24-bit value, as JUCE's reader gives it, through the
    // 24-bit cache: the shortcut used for decoding must agree with the general conversion.
    std::string pcm16;
    // All 65536 16-bit values in order, so value d sits at index d + 32768.
    for (int d = -32768; d < 32768; ++d)
        putU16(pcm16, static_cast<uint16_t>(d));
    const auto b16 = riff(chunk("fmt ", fmtBody(1, 1, 16)) + chunk("data", pcm16));
    const auto body16 = parseWavBody(b16.data(), b16.size());
    ASSERT_TRUE(body16);
    const auto got16 = decodeChannel(*body16, b16, 0);
    for (int d = -32768; d < 32768; ++d)
        ASSERT_EQ(got16[static_cast<size_t>(d + 32768)], quantise24(static_cast<float>(d) / 32768.0f)) << d;

    std::string pcm24;
    for (int d = -8388608; d < 8388608; ++d)
        pcm24.append(reinterpret_cast<const char*>(&d), 3);
    const auto b24 = riff(chunk("fmt ", fmtBody(1, 1, 24)) + chunk("data", pcm24));
    const auto body24 = parseWavBody(b24.data(), b24.size());
    ASSERT_TRUE(body24);
    const auto got24 = decodeChannel(*body24, b24, 0);
    for (int d = -8388608; d < 8388608; ++d)
        ASSERT_EQ(got24[static_cast<size_t>(d + 8388608)], quantise24(static_cast<float>(d) / 8388608.0f)) << d;
}

TEST(WavBody, QuantisationIsJucesWriteThenRead)
{
    // Includes values past full scale, one just above 0.5 and a tiny one, to pin down both
    // clipping and rounding.
    for (float s : {0.0f, 0.25f, 0.5f, 0.50000006f, 0.75f, 0.9999999f, 1.0f, 1.5f, -0.3f, -1.0f, -2.0f, 1e-9f,
                    -0.7071068f, 0.33333334f})
        EXPECT_EQ(quantise24(s), throughJuce24(s)) << s;
}

TEST(WavBody, AcceptsWhatEncodersWrite)
{
    const std::string stereo16 = std::string("\x00\x40\x00\xc0\xff\x7f\x00\x80", 8); // two frames
    struct Case
    {
        const char* what;
        std::string bytes;
        int channels;
        int64_t frames;
    };
    std::string ds64;
    putU32(ds64, 0);
    putU32(ds64, 0); // riff size (unused here)
    // A 64-bit data size of 8, matching stereo16's eight bytes, takes over from the data chunk's
    // 0xffffffff.
    putU32(ds64, 8);
    putU32(ds64, 0); // data size
    ds64 += std::string(12, '\0');
    const auto fmt16 = chunk("fmt ", fmtBody(1, 2, 16));
    // RF64 with 0xffffffff in its own size field, so every size must come from ds64.
    std::string rf64 = "RF64\xff\xff\xff\xffWAVE" + chunk("ds64", ds64) + fmt16 + chunk("data", stereo16, 0xffffffffu);

    // Frames are data bytes divided by the block size: 8 / 4 = 2 for 16-bit stereo, 32 / 16 = 2
    // for eight channels, 256 / 256 = 1 for 64 float channels, and 24 / 8 = 3 for 64-bit mono. The
    // "claims more" case states 0x7ffff000 data bytes but holds 8. Its RIFF size 0x7ffff024 adds
    // the 36 bytes of WAVE, fmt chunk and data header.
    const std::vector<Case> cases = {
        {"plain", riff(fmt16 + chunk("data", stereo16)), 2, 2},
        {"streamed sizes 0", riff(fmt16 + chunk("data", stereo16, 0), 0), 2, 2},
        {"streamed sizes ffffffff", riff(fmt16 + chunk("data", stereo16, 0xffffffffu), 0xffffffffu), 2, 2},
        {"claims more than present", riff(fmt16 + chunk("data", stereo16, 0x7ffff000), 0x7ffff024), 2, 2},
        {"extensible with a mask", riff(chunk("fmt ", fmtBody(1, 2, 16, true, 0x3)) + chunk("data", stereo16)), 2, 2},
        {"eight channels", riff(chunk("fmt ", fmtBody(1, 8, 16, true, 0x63f)) + chunk("data", std::string(32, '\1'))),
         8, 2},
        {"64 channels", riff(chunk("fmt ", fmtBody(3, 64, 32)) + chunk("data", std::string(256, '\0'))), 64, 1},
        {"float 64", riff(chunk("fmt ", fmtBody(3, 1, 64)) + chunk("data", std::string(24, '\0'))), 1, 3},
        {"rf64", rf64, 2, 2},
        {"metadata first", riff(chunk("LIST", "INFOabc") + fmt16 + chunk("data", stereo16)), 2, 2},
    };
    for (const auto& c : cases)
    {
        const auto body = parseWavBody(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(body) << c.what;
        EXPECT_EQ(body->numChannels, c.channels) << c.what;
        EXPECT_EQ(body->numFrames, c.frames) << c.what;
    }

    const auto body = parseWavBody(rf64.data(), rf64.size());
    const auto left = decodeChannel(*body, rf64, 0), right = decodeChannel(*body, rf64, 1);
    // Left goes through quantise24 for 0.5 and 32767 / 32768, while right's -0.5 and -1 are
    // compared as exact values.
    EXPECT_EQ(left, (std::vector<float> {quantise24(0.5f), quantise24(32767 / 32768.0f)}));
    EXPECT_EQ(right, (std::vector<float> {-0.5f, -1.0f}));
}

TEST(WavBody, RefusesWhatItCannotDecode)
{
    const auto data = chunk("data", std::string(8, '\0'));
    // "not riff" swaps the RIFF tag for RIFX, and 65 channels is one past the 64 accepted above.
    // The short fmt has 10 of the 16 bytes needed, and the LIST chunk claims 1000 bytes with 4
    // present. The truncated header stops 30 bytes in, 10 bytes into fmt's body.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not riff", "RIFX" + riff(chunk("fmt ", fmtBody(1, 1, 16)) + data).substr(4)},
        {"no fmt", riff(data)},
        {"data before fmt", riff(data + chunk("fmt ", fmtBody(1, 1, 16)))},
        {"12-bit", riff(chunk("fmt ", fmtBody(1, 1, 12)) + data)},
        {"float 16", riff(chunk("fmt ", fmtBody(3, 1, 16)) + data)},
        {"65 channels", riff(chunk("fmt ", fmtBody(1, 65, 16)) + data)},
        {"compressed", riff(chunk("fmt ", fmtBody(2, 1, 16)) + data)},
        {"short fmt", riff(chunk("fmt ", std::string(10, '\1')) + data)},
        {"chunk past the end", riff(chunk("LIST", "abcd", 1000) + chunk("fmt ", fmtBody(1, 1, 16)) + data)},
        {"truncated header", riff(chunk("fmt ", fmtBody(1, 1, 16))).substr(0, 30)},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(parseWavBody(bytes.data(), bytes.size())) << what;
}

TEST(WavBody, FramesOutsideTheBodyAreSilent)
{
    const auto bytes = riff(chunk("fmt ", fmtBody(1, 1, 16)) + chunk("data", std::string("\x00\x20\x00\x20", 4)));
    const auto body = parseWavBody(bytes.data(), bytes.size());
    ASSERT_TRUE(body);
    // Prefilled with 9 so any slot left unwritten would show.
    std::vector<float> out(6, 9.0f);
    float* ptr = out.data();
    // Starts two frames before the body and ends two past its two frames, so only output slots 2
    // and 3 take data (0.25 each), and the rest must read 0.
    QB::Test::readWavFrames(*body, bytes.data(), -2, 6, &ptr);
    EXPECT_EQ(out, (std::vector<float> {0, 0, 0.25f, 0.25f, 0, 0}));
}
