#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

#include <cstdint>
#include <string>
#include <vector>

namespace QB::Audio
{

// The bytes of the 24-bit PCM WAV header JUCE's writer puts in front of `numFrames` frames:
// its fixed-size header (JUNK reserve, plain or extensible "fmt "), RF64 with "ds64" once the
// data reaches 4 GiB.
std::string wav24Header(double sampleRate, int numChannels, int64_t numFrames);

// The size of the file wav24Header starts: header, data and the pad byte of an odd data size.
int64_t wav24FileBytes(int numChannels, int64_t numFrames);

// Packs float samples to little-endian 24-bit exactly as JUCE's writer does (clip at +-1,
// round half to even of the sample times 2^31 - 1, keep the top 24 bits), interleaved.
void pack24(const float* const* channels, int numChannels, int numFrames, char* out);

// A 24-bit WAV of known length written block by block, from any number of threads, under a
// short temporary name beside the target; commit() completes it and claims the target's name
// without replacing anything: when another writer took that name meanwhile, the next collision
// name. Until then nothing exists under a final name, and a writer that is not committed
// removes its temporary file.
class Wav24Writer
{
public:
    Wav24Writer(const juce::File& target, double sampleRate, int numChannels, int64_t numFrames);
    ~Wav24Writer();

    bool openedOk() const { return fd >= 0; }

    // Frames [first, first + n) of every channel. Thread-safe for disjoint spans. Silence is not
    // written: the file is made its full length at once, and spans left alone read as zeros.
    bool write(int64_t first, const float* const* channels, int n, std::vector<char>& scratch);

    // Every span back to zeros, for a file rendered again. Not while writes run.
    bool clear();

    // Marks the file as failed: commit() then removes it.
    void fail() { failed = true; }

    // Header, pad byte, rename. False when anything failed (nothing is then left behind).
    bool commit();

    // The name the file went under (after commit), or was meant for.
    const juce::File& file() const { return target; }

    // The system's error number of the first step that failed; 0 for none or unknown.
    int error() const { return firstError; }

private:
    void noteError(int e);

    juce::File target;
    std::string tempPath;
    std::string header;
    int numChannels;
    int64_t numFrames;
    int fd = -1;
    std::atomic<bool> failed {false};
    std::atomic<int> firstError {0};
};

} // namespace QB::Audio
