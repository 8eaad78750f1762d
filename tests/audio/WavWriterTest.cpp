#include "Helpers.h"

#include "audio/WavBody.h"
#include "audio/WavWriter.h"

#include <cmath>
#include <limits>
#include <random>

using namespace QB::Audio;
using namespace QB::Test;

namespace
{

// What JUCE's own writer makes of a buffer: the bytes every export file must keep.
juce::MemoryBlock juceWav(const juce::AudioBuffer<float>& buffer, double rate)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    const int n = buffer.getNumChannels();
    // JUCE refuses its canonical 7- and 8-channel layouts; numbered channels stand in.
    const bool refused = n == 7 || n == 8;
    std::unique_ptr<juce::AudioFormatWriter> w(wav.createWriterFor(
        new juce::MemoryOutputStream(bytes, false), rate,
        refused ? juce::AudioChannelSet::discreteChannels(n) : juce::AudioChannelSet::canonicalChannelSet(n), 24, {}, 0));
    w->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    w.reset();
    return bytes;
}

} // namespace

TEST(Wav24Writer, WritesTheBytesJucesWriterWrites)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<float> any(-1.5f, 1.5f);
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.0000001f, 0.5f, -0.5f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                              4.76837158e-7f, 5.96046448e-8f, -5.96046448e-8f, 0.500000119f};
    for (const int channels : {1, 2, 3, 6, 7, 8, 20})
        for (const int frames : {1, 7, 1001})
        {
            juce::AudioBuffer<float> buffer(channels, frames);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample(c, i, (i + c) % 3 == 0 ? specials[(i + c) % std::size(specials)] : any(rng));

            TempFolder dir;
            ASSERT_TRUE(writeWav24(dir / "x.wav", 44100, buffer));
            juce::MemoryBlock ours;
            (dir / "x.wav").loadFileAsData(ours);
            ASSERT_EQ(ours, juceWav(buffer, 44100)) << channels << " channels, " << frames << " frames";
            EXPECT_EQ(dir.folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // no temporary left
        }
}

TEST(Wav24Writer, PastFourGigabytesTheHeaderIsRf64)
{
    const int64_t frames = (int64_t {1} << 32) / 6 + 1; // stereo: just over 4 GiB of data
    const auto header = wav24Header(48000, 2, frames);
    ASSERT_EQ(header.size(), 104u);
    EXPECT_EQ(header.substr(0, 4), "RF64");
    // The header and a few frames read back as the RF64 body it announces.
    auto bytes = header + std::string(12, '\0');
    const auto body = parseWavBody(bytes.data(), bytes.size());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->numChannels, 2);
    EXPECT_EQ(body->bitsPerSample, 24);
    EXPECT_EQ(body->numFrames, 2); // only the bytes present count
    EXPECT_EQ(wav24FileBytes(2, frames), 104 + frames * 6);
    EXPECT_EQ(wav24Header(48000, 2, frames - 2).substr(0, 4), "RIFF");
}
