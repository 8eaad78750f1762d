/*
 * Vets a RIFF/WAVE stream chunk by chunk, then serves JUCE's WAV reader a rebuilt minimal file
 * instead of the original. checkWav reads from offset 12 up to the declared RIFF end, and
 * checkFormat validates the "fmt " body and fills the channel and bit counts. checkWav stops at
 * the first "data" chunk that follows a valid format. openCheckedWav runs that check, then hands
 * the file to CleanWavStream, which owns it. CleanWavStream serves positions below its in-memory
 * header from that header and maps every later position to dataStart plus the offset.
 */
#include "WavCheck.h"

#include <cstring>

namespace QB::Audio
{

namespace
{

bool isTag(const char* raw, const char* tag)
{
    return std::memcmp(raw, tag, 4) == 0;
}

// Little-endian reads; the caller must guarantee four (or two) readable bytes at p.
uint32_t u32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t u16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Fills channels and bits from a "fmt " body, or returns false for a format we do not decode.
bool checkFormat(const juce::MemoryBlock& fmt, WavLayout& layout)
{
    if (fmt.getSize() < 16)
        return false;
    const auto* p = static_cast<const unsigned char*>(fmt.getData());
    auto tag = u16(p);
    const int channels = u16(p + 2);
    const auto rate = u32(p + 4);
    const int bits = u16(p + 14);

    // The extensible sub-format GUID starts at offset 24, so its first four bytes hold the real
    // tag and its suffix starts at 28.
    if (tag == 0xfffe)
    {
        // Extensible: the real tag is the first field of the sub-format GUID, whose remaining
        // 12 bytes are the fixed audio-format suffix.
        static const unsigned char suffix[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        if (fmt.getSize() < 40 || std::memcmp(p + 28, suffix, sizeof(suffix)) != 0)
            return false;
        // A sub-format value above 0xffff becomes tag 0, which the pcm/float test below rejects
        // rather than truncating it into a valid-looking tag.
        tag = static_cast<uint16_t>(u32(p + 24) <= 0xffff ? u32(p + 24) : 0);
    }

    const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool ieeeFloat = tag == 3 && bits == 32;
    // Rates above 0x7fffffff are refused so the value stays within a signed 32-bit int.
    if (! (pcm || ieeeFloat) || channels < 1 || channels > maxWavChannels || rate == 0 || rate > 0x7fffffff)
        return false;

    layout.numChannels = channels;
    layout.bitsPerSample = bits;
    return true;
}

void put32(juce::MemoryOutputStream& out, juce::int64 v)
{
    out.writeInt(static_cast<int>(static_cast<uint32_t>(v)));
}

// Presents a checked file to JUCE's reader as "RIFF/WAVE" + "fmt " + "data", nothing else.
class CleanWavStream : public juce::InputStream
{
public:
    CleanWavStream(const WavLayout& layout, std::unique_ptr<juce::FileInputStream> source)
        : file(std::move(source)), dataStart(layout.dataStart), dataBytes(layout.dataBytes)
    {
        juce::MemoryOutputStream out(header, false);
        const auto fmtSize = static_cast<juce::int64>(layout.formatChunk.getSize());
        // Odd chunk bodies carry one pad byte, so "data" stays on an even offset as in the file
        // being rebuilt.
        const auto pad = fmtSize & 1;
        out.write("RIFF", 4);
        // The RIFF size counts "WAVE", both 8-byte chunk headers, the format body with its pad,
        // and the data; a 16-byte format with 1000 data bytes gives 4+8+16+0+8+1000 = 1036.
        put32(out, 4 + 8 + fmtSize + pad + 8 + dataBytes);
        out.write("WAVEfmt ", 8);
        put32(out, fmtSize);
        out.write(layout.formatChunk.getData(), layout.formatChunk.getSize());
        if (pad != 0)
            out.writeByte(0);
        out.write("data", 4);
        put32(out, dataBytes);
    }

    juce::int64 getTotalLength() override { return headerSize() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // Out-of-range seeks clamp to the start or end, so this never reports failure.
        position = juce::jlimit<juce::int64>(0, getTotalLength(), newPosition);
        return true;
    }

    int read(void* dest, int maxBytes) override
    {
        auto* out = static_cast<char*>(dest);
        int done = 0;
        // Requests may straddle the header and the data; each pass serves one side and loops, and
        // a failed seek or short file read ends the call early with the bytes already copied.
        while (done < maxBytes && position < getTotalLength())
        {
            const auto left = static_cast<juce::int64>(maxBytes - done);
            if (position < headerSize())
            {
                const auto n = std::min(left, headerSize() - position);
                std::memcpy(out + done, static_cast<const char*>(header.getData()) + position, static_cast<size_t>(n));
                position += n;
                done += static_cast<int>(n);
                continue;
            }
            const auto inData = position - headerSize();
            // Capping at dataBytes keeps reads inside the data chunk's whole frames, never into
            // trailing chunks or a partial frame.
            const auto n = std::min(left, dataBytes - inData);
            if (! file->setPosition(dataStart + inData))
                break;
            const int got = file->read(out + done, static_cast<int>(n));
            if (got <= 0)
                break;
            position += got;
            done += got;
        }
        return done;
    }

private:
    juce::int64 headerSize() const { return static_cast<juce::int64>(header.getSize()); }

    juce::MemoryBlock header;
    std::unique_ptr<juce::FileInputStream> file;
    juce::int64 dataStart, dataBytes, position = 0;
};

} // namespace

std::optional<WavLayout> checkWav(juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    unsigned char head[12];
    if (total < 12 || in.read(head, 12) != 12)
        return std::nullopt;
    if (! isTag(reinterpret_cast<const char*>(head), "RIFF") || ! isTag(reinterpret_cast<const char*>(head + 8), "WAVE"))
        return std::nullopt;

    // The declared RIFF end bounds the chunk walk; a value past the real length is rejected, and
    // bytes after a smaller one are ignored.
    const juce::int64 end = 8 + static_cast<juce::int64>(u32(head + 4));
    if (end > total)
        return std::nullopt;

    WavLayout layout;
    bool haveFormat = false;
    juce::int64 pos = 12;
    while (pos + 8 <= end)
    {
        unsigned char chunk[8];
        if (! in.setPosition(pos) || in.read(chunk, 8) != 8)
            return std::nullopt;
        const juce::int64 size = u32(chunk + 4);
        const juce::int64 bodyStart = pos + 8;
        // Each chunk body must end within the declared RIFF end.
        if (size > end - bodyStart)
            return std::nullopt; // longer than the bytes left

        const auto* id = reinterpret_cast<const char*>(chunk);
        if (isTag(id, "fmt "))
        {
            // A real format chunk is 16 to 40 bytes; a large one is no format we know.
            if (size > 1024)
                return std::nullopt;
            // The body is kept verbatim for CleanWavStream's header; a later "fmt " chunk replaces
            // an earlier one.
            layout.formatChunk.setSize(static_cast<size_t>(size));
            if (in.read(layout.formatChunk.getData(), static_cast<int>(size)) != static_cast<int>(size)
                || ! checkFormat(layout.formatChunk, layout))
                return std::nullopt;
            haveFormat = true;
        }
        else if (isTag(id, "data"))
        {
            if (! haveFormat)
                return std::nullopt;
            // The checked format guarantees at least one byte per frame. With 2 channels at 24
            // bits this is 6, so a 1003-byte chunk keeps 1002 bytes.
            const juce::int64 frameBytes = layout.numChannels * (layout.bitsPerSample / 8);
            layout.dataStart = bodyStart;
            layout.dataBytes = size / frameBytes * frameBytes;
            return layout;
        }
        // A chunk with an odd size is followed by one pad byte before the next chunk header.
        pos = bodyStart + size + (size & 1);
    }
    return std::nullopt;
}

std::unique_ptr<juce::AudioFormatReader> openCheckedWav(const juce::File& file)
{
    auto in = std::make_unique<juce::FileInputStream>(file);
    if (! in->openedOk())
        return nullptr;
    const auto layout = checkWav(*in);
    if (! layout)
        return nullptr;

    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream and, through the true argument, deletes it if
    // opening fails.
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(new CleanWavStream(*layout, std::move(in)), true));
}

} // namespace QB::Audio
