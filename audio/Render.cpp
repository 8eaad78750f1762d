/*
 * Mixes the regions of tracks into blocks of output by reading source frames through shared
 * SourceReaders. openSources runs first and opens each source the regions use once; its map is
 * then read by tracksNeeds and addTracks for every block. tracksNeeds and addTracks work out the
 * same heard span per region, so what a block waits for matches what it reads. A source still
 * arriving is followed rather than opened whole, and addTracks may block in framesUpTo until its
 * frames are in.
 */
#include "Render.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace QB::Audio
{

namespace
{
// Source frames decoded at a time: up to 16384, and never more than about a megabyte of raw
// bytes for wide sources.
int chunkFramesFor(const WavBody& body)
{
    // The max guards against a zero frame size. Example: stereo 16-bit has 4 bytes per frame,
    // 262144 frames, clamped to 16384; 1024 bytes per frame gives 1024.
    return std::clamp((1 << 20) / std::max(body.bytesPerFrame, 1), 256, 1 << 14);
}
} // namespace

OpenSources openSources(const std::vector<const Track*>& tracks, const Sources& sources, std::set<juce::String>& missing)
{
    OpenSources readers;
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            // Regions of length 0 or less use nothing, and each id is looked at only once, whether
            // it was opened or found missing.
            if (region.length <= 0 || readers.count(region.source) != 0 || missing.count(region.source) != 0)
                continue;
            const auto it = sources.sources.find(region.source);
            std::shared_ptr<const SourceReader> reader;
            if (it != sources.sources.end() && it->second != nullptr)
            {
                // Still arriving: follow it. Ended and succeeded: open the whole file. Ended and
                // failed: the reader stays null, so the id goes to missing.
                const auto arrival = it->second->arrival.now();
                if (! arrival.ended)
                    reader = SourceReader::follow(it->second); // confirmed once the file is rendered
                else if (arrival.ok)
                    reader = SourceReader::open(it->second->file.getFile());
            }
            // A complete file with no frames counts as missing; a followed source is kept even
            // before any bytes are in.
            if (reader != nullptr && (reader->arriving() || reader->body().numFrames > 0))
                readers[region.source] = std::move(reader);
            else
                missing.insert(region.source);
        }
    return readers;
}

void tracksNeeds(const std::vector<const Track*>& tracks, const OpenSources& readers, int64_t length, int64_t start,
                 int n, std::vector<Need>& needs)
{
    const int64_t end = std::min<int64_t>(start + n, length);
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            const auto it = region.length > 0 ? readers.find(region.source) : readers.end();
            if (it == readers.end() || ! it->second->arriving())
                continue;
            const int64_t at = region.startTime, offset = region.offset;
            // The first region position where the timeline frame is at least 0 and at least start
            // and the source frame is at least 0. Example: startTime 100, offset -20, start 0
            // gives first = 20, the 20 frames of leading silence being skipped.
            const int64_t first = std::max({int64_t {0}, -at, -offset, std::max<int64_t>(start, 0) - at});
            const int64_t heard = std::min<int64_t>(region.length, end - at);
            if (heard <= first)
                continue;
            const auto* reader = it->second.get();
            // Regions sharing a source merge into one Need holding the largest frame count.
            const auto same = std::find_if(needs.begin(), needs.end(), [&](const Need& x) { return x.reader == reader; });
            if (same == needs.end())
                needs.push_back({reader, heard + offset});
            else
                same->frames = std::max(same->frames, heard + offset);
        }
}

void addTracks(const std::vector<const Track*>& tracks, const OpenSources& readers, int64_t length, int64_t start,
               int n, float* const* out, int numChannels, RenderScratch& scratch)
{
    const int64_t end = std::min<int64_t>(start + n, length);
    for (const auto* track : tracks)
        for (const auto& region : track->regions)
        {
            if (region.length <= 0)
                continue;
            const auto it = readers.find(region.source);
            if (it == readers.end())
                continue;
            const auto& reader = *it->second;

            // Region position p lands on timeline frame startTime + p and plays source frame
            // p + offset; it is heard where both exist and the frame lies in this block.
            const int64_t at = region.startTime, offset = region.offset;
            const int64_t first = std::max({int64_t {0}, -at, -offset, std::max<int64_t>(start, 0) - at});
            const int64_t heard = std::min<int64_t>(region.length, end - at);
            if (heard <= first)
                continue;
            // A source still arriving is read as far as this block needs once those bytes are in.
            const int64_t last = std::min(heard, reader.framesUpTo(heard + offset) - offset);
            if (last <= first)
                continue;

            // Source channels beyond numChannels, and output channels beyond the source's, are
            // left out.
            const int channels = std::min(numChannels, reader.body().numChannels);
            const int chunkFrames = chunkFramesFor(reader.body());
            // The decoded buffer is one block of chunkFrames floats per channel, resized for each
            // region.
            scratch.decoded.resize(static_cast<size_t>(chunkFrames) * static_cast<size_t>(channels));
            float* decoded[WavBody::maxChannels];
            for (int c = 0; c < channels; ++c)
                decoded[c] = scratch.decoded.data() + static_cast<size_t>(c) * chunkFrames;

            for (auto p = first; p < last; p += chunkFrames)
            {
                const auto k = static_cast<int>(std::min<int64_t>(chunkFrames, last - p));
                // A failed read drops the rest of this region; chunks already added stay in out.
                if (! reader.read(p + offset, k, decoded, channels, scratch.raw))
                    break;
                // Since p is at least start - startTime, this index is never negative.
                const auto into = static_cast<size_t>(at + p - start);
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::addWithMultiply(out[c] + into, decoded[c], track->volume, k);
            }
        }
}

} // namespace QB::Audio
