// Every file of the WAV corpus (scripts/make_wav_corpus.sh, written at test time by sox and
// ffmpeg into the folder named by QB_WAV_CORPUS) must pass the body check and decode to what sox
// decodes it to, within one 24-bit step: the cache holds 24-bit values and rounds as JUCE does.
#include "audio/WavBody.h"
#include "WavFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace QB::Audio;

namespace
{

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// sox's decoding as 24-bit integers, interleaved; no dither, so the rounding is plain.
std::vector<int32_t> soxSamples24(const fs::path& file)
{
    const auto command = "sox -D -V1 '" + file.string() + "' -t s24 -";
    std::vector<int32_t> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return samples;
    unsigned char s[3];
    while (std::fread(s, 1, 3, pipe) == 3)
        samples.push_back(static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16
                                               | static_cast<uint32_t>(s[2]) << 24)
                          >> 8);
    pclose(pipe);
    return samples;
}

// The whole body decoded in blocks of uneven size, so block starts inside the body are covered.
std::vector<std::vector<float>> decode(const WavBody& body, const std::string& bytes)
{
    std::vector<std::vector<float>> channels(size_t(body.numChannels), std::vector<float>(size_t(body.numFrames)));
    int64_t frame = 0;
    for (int block = 1; frame < body.numFrames; block = 1777)
    {
        const int n = static_cast<int>(std::min<int64_t>(block, body.numFrames - frame));
        std::vector<float*> out;
        for (auto& c : channels)
            out.push_back(c.data() + frame);
        QB::Test::readWavFrames(body, bytes.data(), frame, n, out.data());
        frame += n;
    }
    return channels;
}

std::vector<fs::path> corpusFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".wav")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(WavCorpus, EveryFileDecodesAsSoxDecodesIt)
{
    const char* folder = std::getenv("QB_WAV_CORPUS");
    ASSERT_NE(folder, nullptr) << "QB_WAV_CORPUS names the corpus folder";
    const auto files = corpusFiles(folder);
    ASSERT_FALSE(files.empty()) << "no corpus in " << folder << " (scripts/make_wav_corpus.sh writes it)";

    for (const auto& file : files)
    {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = readFile(file);
        const auto body = parseWavBody(bytes.data(), bytes.size());
        if (! body)
        {
            ADD_FAILURE() << "refused by the body check";
            continue;
        }

        // Files sox cannot read itself have a twin with the same samples in ref/.
        const auto twin = file.parent_path() / "ref" / file.filename();
        const auto reference = soxSamples24(fs::exists(twin) ? twin : file);
        ASSERT_FALSE(reference.empty()) << "sox decoded nothing";
        if (body->numFrames * body->numChannels != static_cast<int64_t>(reference.size()))
        {
            ADD_FAILURE() << body->numFrames << " frames of " << body->numChannels << " channels, sox "
                          << reference.size() << " samples";
            continue;
        }

        const auto channels = decode(*body, bytes);
        int64_t mismatches = 0;
        for (int64_t i = 0; i < static_cast<int64_t>(reference.size()); ++i)
        {
            const auto frame = i / body->numChannels;
            const auto channel = i % body->numChannels;
            const double ours = double(channels[size_t(channel)][size_t(frame)]) * 8388608.0;
            if (std::abs(ours - reference[size_t(i)]) > 1.0 && mismatches++ == 0)
                ADD_FAILURE() << "frame " << frame << " channel " << channel << ": " << ours << " / 2^23, sox "
                              << reference[size_t(i)];
        }
        EXPECT_EQ(mismatches, 0) << "samples more than one 24-bit step from sox";
    }
}
