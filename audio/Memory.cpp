/*
 * Finds how much memory the process can still get, as the smaller of the system's MemAvailable and
 * the cgroup v2 headroom, read fresh on each call. makeBuffer checks each buffer request against
 * that figure and throws OutOfMemory rather than allocating.
 */
#include "Memory.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace QB::Audio
{

namespace
{

int64_t readMemAvailable()
{
    std::ifstream in("/proc/meminfo");
    std::string name;
    int64_t kb = 0;
    std::string unit;
    // Reads name, number and unit per line; with no MemAvailable line, or no file, total physical
    // memory stands in.
    while (in >> name >> kb >> unit)
        if (name == "MemAvailable:")
            return kb * 1024;
    return static_cast<int64_t>(juce::SystemStats::getMemorySizeInMegabytes()) * 1024 * 1024;
}

// cgroup v2 limit minus current use; "max" or no cgroup gives no limit.
int64_t readCgroupHeadroom()
{
    std::ifstream maxIn("/sys/fs/cgroup/memory.max");
    std::ifstream curIn("/sys/fs/cgroup/memory.current");
    std::string maxText;
    int64_t current = 0;
    if (! (maxIn >> maxText) || maxText == "max" || ! (curIn >> current))
        return std::numeric_limits<int64_t>::max();
    const auto limit = std::stoll(maxText);
    // Use above the limit gives zero headroom, never a negative figure.
    return std::max<int64_t>(0, limit - current);
}

} // namespace

int64_t availableMemoryBytes()
{
    return std::min(readMemAvailable(), readCgroupHeadroom());
}

juce::AudioBuffer<float> makeBuffer(int64_t numChannels, int64_t numSamples, bool clear)
{
    numChannels = std::max<int64_t>(0, numChannels);
    numSamples = std::max<int64_t>(0, numSamples);
    // Empty shapes skip the memory check.
    if (numChannels == 0 || numSamples == 0)
        return juce::AudioBuffer<float>(static_cast<int>(numChannels), static_cast<int>(numSamples));

    const auto limit = static_cast<int64_t>(std::numeric_limits<int>::max());
    const bool tooLong = numSamples > limit || numChannels > limit;
    // Positive here, so the division below is sound; two channels of 48000 samples need 192000
    // bytes each.
    const auto perChannel = numSamples * static_cast<int64_t>(sizeof(float));
    // Divide rather than multiply so absurd counts cannot overflow the check itself.
    if (tooLong || numChannels > availableMemoryBytes() / perChannel)
        throw OutOfMemory("audio buffer of " + std::to_string(numChannels) + " x " + std::to_string(numSamples)
                          + " samples exceeds the available memory");

    juce::AudioBuffer<float> buffer(static_cast<int>(numChannels), static_cast<int>(numSamples));
    // Without clearing, the samples are left as allocated.
    if (clear)
        buffer.clear();
    return buffer;
}

} // namespace QB::Audio
