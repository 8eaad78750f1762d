#include "WavWriter.h"

#include "Int24.h"
#include "Naming.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QB::Audio
{

namespace
{

constexpr size_t headerBytes = 104; // JUCE's header is the same size in every form

// JUCE's WAV writer stores the rate and the bytes per second as int casts of the double, which
// are undefined beyond the int range; a rate from the page can be anything. Saturate it where
// both still fit, so every rate a header can carry is written unchanged.
double writableRate(double sampleRate, int numChannels)
{
    if (std::isnan(sampleRate))
        return 0.0;
    const auto limit = static_cast<double>(std::numeric_limits<int>::max() / (std::max(numChannels, 1) * 3));
    return juce::jlimit(-limit, limit, sampleRate);
}

// mkdir -p that gives way at every level: another export may make any of these folders between
// our look and our mkdir (JUCE's recursive make fails the whole chain on the parent's EEXIST).
// Returns 0 or the errno of the level that could not be made.
int makeFolders(const juce::File& folder)
{
    if (folder.isDirectory())
        return 0;
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return ENOENT;
    if (const auto e = makeFolders(parent); e != 0)
        return e;
    if (mkdir(folder.getFullPathName().toRawUTF8(), 0777) == 0)
        return 0;
    const auto e = errno;
    return e == EEXIST && folder.isDirectory() ? 0 : e;
}

void put32(std::string& s, size_t at, uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void append(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// What JUCE's writer puts down before any sample: the rate fields, channel mask and chunk
// layout it chooses for this channel count.
std::string emptyJuceHeader(double sampleRate, int numChannels)
{
    juce::WavAudioFormat wav;
    // JUCE's writer refuses its own 7- and 8-channel layouts; those get plain numbered channels.
    for (const auto& layout : {juce::AudioChannelSet::canonicalChannelSet(numChannels),
                               juce::AudioChannelSet::discreteChannels(numChannels)})
    {
        juce::MemoryBlock bytes;
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream, writableRate(sampleRate, numChannels), layout, 24, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            continue;
        }
        writer.reset();
        return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
    }
    return {};
}

} // namespace

int64_t wav24FileBytes(int numChannels, int64_t numFrames)
{
    const auto data = static_cast<int64_t>(numChannels) * 3 * numFrames;
    return static_cast<int64_t>(headerBytes) + data + (data & 1);
}

std::string wav24Header(double sampleRate, int numChannels, int64_t numFrames)
{
    auto header = emptyJuceHeader(sampleRate, numChannels);
    if (header.size() != headerBytes)
        return {};

    const uint64_t data = static_cast<uint64_t>(numChannels) * 3 * static_cast<uint64_t>(numFrames);
    uint64_t riff = 4 + 8 + 40 + 8 + data + (data & 1) + 8 + 28;
    riff += riff & 1;

    if (data < (uint64_t {1} << 32))
    {
        put32(header, 4, riff);
        put32(header, headerBytes - 4, data);
        return header;
    }

    // RF64: "ds64" takes the reserve's place and "fmt " becomes extensible, as JUCE does past 4 GiB.
    // The plain header's "fmt " body gives the rate fields; the mask is JUCE's for the layout.
    const bool extensible = header.compare(48, 4, "fmt ") == 0;
    const size_t fmt = extensible ? 56 : 80;
    const uint32_t mask = extensible ? static_cast<uint32_t>(static_cast<unsigned char>(header[fmt + 20]))
                                           | static_cast<uint32_t>(static_cast<unsigned char>(header[fmt + 21])) << 8
                                           | static_cast<uint32_t>(static_cast<unsigned char>(header[fmt + 22])) << 16
                                           | static_cast<uint32_t>(static_cast<unsigned char>(header[fmt + 23])) << 24
                                     : 0;
    std::string rf64 = "RF64";
    append(rf64, 0xffffffffu, 4);
    rf64 += "WAVEds64";
    append(rf64, 28, 4);
    append(rf64, riff, 8);
    append(rf64, data, 8);
    rf64 += std::string(12, '\0'); // sample count and table length: none
    rf64 += "fmt ";
    append(rf64, 40, 4);
    append(rf64, 0xfffe, 2);
    rf64 += header.substr(fmt + 2, 14); // channels, rate, bytes per second, block align, bits
    append(rf64, 22, 2);
    append(rf64, 24, 2);
    append(rf64, mask, 4);
    rf64 += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    rf64 += "data";
    append(rf64, 0xffffffffu, 4);
    return rf64;
}

namespace
{

// int24Of for a run of samples; with SSE2 four at a time through the very same double
// operations (multiply, add 1.5 * 2^52, keep the low 32 bits), so the results agree bit for bit.
void int24Run(const float* in, int n, int32_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    const auto scale = _mm_set1_pd(static_cast<double>(INT_MAX));
    const auto magic = _mm_set1_pd(6755399441055744.0);
    const auto lowest = _mm_set1_ps(-1.0f), highest = _mm_set1_ps(1.0f);
    const auto intMin = _mm_set1_epi32(INT_MIN), intMax = _mm_set1_epi32(INT_MAX);
    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_loadu_ps(in + i);
        const auto lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(x), scale), magic);
        const auto hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale), magic);
        auto r = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
        const auto below = _mm_castps_si128(_mm_cmple_ps(x, lowest));
        const auto above = _mm_castps_si128(_mm_cmpge_ps(x, highest));
        r = _mm_or_si128(_mm_andnot_si128(below, r), _mm_and_si128(below, intMin));
        r = _mm_or_si128(_mm_andnot_si128(above, r), _mm_and_si128(above, intMax));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srai_epi32(r, 8));
    }
#endif
    for (; i < n; ++i)
        out[i] = int24Of(in[i]);
}

} // namespace

void pack24(const float* const* channels, int numChannels, int numFrames, char* out)
{
    // Values first, channel by channel, then interleaved into 3-byte slots; a 4-byte store per
    // sample whose last byte the next sample overwrites, except at the very end.
    if (numFrames <= 0 || numChannels <= 0)
        return;
    thread_local std::vector<int32_t> values;
    values.resize(static_cast<size_t>(numFrames) * static_cast<size_t>(numChannels));
    for (int c = 0; c < numChannels; ++c)
        int24Run(channels[c], numFrames, values.data() + static_cast<size_t>(c) * static_cast<size_t>(numFrames));

    const auto frames = static_cast<size_t>(numFrames);
    const auto store = [](char* at, int32_t v) { std::memcpy(at, &v, 4); };
    char* p = out;
    if (numChannels == 2)
    {
        const int32_t* left = values.data();
        const int32_t* right = left + frames;
        for (size_t i = 0; i + 1 < frames; ++i, p += 6)
        {
            store(p, left[i]);
            store(p + 3, right[i]);
        }
    }
    else
    {
        for (size_t i = 0; i + 1 < frames; ++i)
            for (int c = 0; c < numChannels; ++c, p += 3)
                store(p, values[static_cast<size_t>(c) * frames + i]);
    }
    // The last frame: its final sample must not spill past the end.
    for (int c = 0; c < numChannels; ++c, p += 3)
    {
        const auto v = static_cast<uint32_t>(values[static_cast<size_t>(c) * frames + frames - 1]);
        p[0] = static_cast<char>(v & 0xff);
        p[1] = static_cast<char>((v >> 8) & 0xff);
        p[2] = static_cast<char>((v >> 16) & 0xff);
    }
}

Wav24Writer::Wav24Writer(const juce::File& targetFile, double sampleRate, int channels, int64_t frames)
    : target(targetFile), numChannels(channels), numFrames(frames)
{
    header = wav24Header(sampleRate, numChannels, numFrames);
    if (header.empty())
        return;
    if (const auto e = makeFolders(target.getParentDirectory()); e != 0)
    {
        noteError(e);
        return;
    }
    // A short name of our own: legal beside any legal final name.
    auto pattern = target.getParentDirectory().getChildFile(".qb-export-XXXXXX").getFullPathName().toStdString();
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
    {
        noteError(errno);
        return;
    }
    tempPath = pattern;
    fchmod(fd, 0644); // what a file written by JUCE's stream gets, not mkstemp's private mode
    // The whole length at once: spans that are never written (silence) read as zero bytes.
    if (::ftruncate(fd, static_cast<off_t>(wav24FileBytes(numChannels, numFrames))) != 0)
    {
        noteError(errno);
        failed = true;
    }
}

Wav24Writer::~Wav24Writer()
{
    if (fd >= 0)
        ::close(fd);
    if (! tempPath.empty())
        ::unlink(tempPath.c_str());
}

void Wav24Writer::noteError(int e)
{
    int none = 0;
    firstError.compare_exchange_strong(none, e);
}

namespace
{
// Renames `from` to `to` unless something exists there; filesystems without the no-replace
// rename get a hard link (which never replaces either) and an unlink.
int renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

bool writeAll(int fd, const char* data, size_t size, off_t at)
{
    while (size > 0)
    {
        const auto n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}
} // namespace

namespace
{
// Whether every sample is 0 or -0, whose 24-bit value is 0.
bool silent(const float* const* channels, int numChannels, int n)
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; i += 64)
        {
            uint32_t any = 0;
            for (int j = i; j < std::min(n, i + 64); ++j)
            {
                uint32_t bits;
                std::memcpy(&bits, channels[c] + j, sizeof(bits));
                any |= bits << 1;
            }
            if (any != 0)
                return false;
        }
    return true;
}
} // namespace

bool Wav24Writer::write(int64_t first, const float* const* channels, int n, std::vector<char>& scratch)
{
    if (fd < 0 || failed)
        return false;
    if (silent(channels, numChannels, n))
        return true; // the file already holds zero bytes there
    const auto bytes = static_cast<size_t>(n) * static_cast<size_t>(numChannels) * 3;
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    pack24(channels, numChannels, n, scratch.data());
    const auto at = static_cast<off_t>(headerBytes) + static_cast<off_t>(first) * numChannels * 3;
    if (! writeAll(fd, scratch.data(), bytes, at))
    {
        noteError(errno);
        failed = true;
    }
    return ! failed;
}

bool Wav24Writer::clear()
{
    if (fd < 0 || failed)
        return false;
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(wav24FileBytes(numChannels, numFrames))) != 0)
    {
        noteError(errno);
        failed = true;
    }
    return ! failed;
}

bool Wav24Writer::commit()
{
    if (fd < 0 || failed)
        return false;
    const auto data = static_cast<int64_t>(numChannels) * 3 * numFrames;
    bool ok = writeAll(fd, header.data(), header.size(), 0);
    if ((data & 1) != 0)
        ok = ok && writeAll(fd, "", 1, static_cast<off_t>(headerBytes + static_cast<size_t>(data)));
    if (! ok)
        noteError(errno);
    if (::close(fd) != 0 && ok)
    {
        noteError(errno);
        ok = false;
    }
    fd = -1;
    // Another export (this program's or another) may have taken the name since it was chosen.
    while (ok)
    {
        const auto e = renameNoReplace(tempPath.c_str(), target.getFullPathName().toRawUTF8());
        if (e == 0)
        {
            tempPath.clear();
            return true;
        }
        if (e != EEXIST)
        {
            noteError(e);
            return false;
        }
        target = nextCollisionName(target);
    }
    return false;
}

} // namespace QB::Audio
