/*
 * Fetches listed sources into temporary WAV files and lets readers use them while they arrive.
 * fetchSources reuses unchanged sources, starts a transfer for each fetchable new one, and gives
 * every Source of one fetch an Arrival sharing a single ArrivalBell. Transfers report progress
 * through Arrival::grew and finish through Arrival::end, which rings the bell. SourceReader either
 * reads a complete file or follows an Arrival: a waiter takes a bell ticket, asks via wakeAt for
 * the byte count it needs, checks once more, then sleeps in waitPast. After fetchAll returns, each
 * pending source is checked whole and goes into sources or failed.
 */
#include "Sources.h"

#include "Arrivals.h"
#include "resources/Utf8.h"

#include <algorithm>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QB::Audio
{

namespace
{

// Checks the body in place: only the pages holding chunk headers are touched.
std::optional<WavBody> checkFile(int fd)
{
    // A zero-length file is rejected before mapping. The mapping is released before returning,
    // because the WavBody holds only offsets and sizes, not pointers into it.
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0)
        return std::nullopt;
    const auto size = static_cast<size_t>(info.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return std::nullopt;
    auto body = parseWavBody(static_cast<const char*>(map), size);
    munmap(map, size);
    return body;
}

// A fetched source is in when its transfer succeeded and its body is a WAV body with frames.
bool arrived(bool fetched, const Source& source)
{
    // A failed transfer is never opened; the probe reader closes its descriptor when it goes out
    // of scope.
    const auto reader = fetched ? SourceReader::open(source.file.getFile()) : nullptr;
    return reader != nullptr && reader->body().numFrames > 0;
}

// Tells `arrivals` what has settled without a transfer, and has each transfer tell it, as it
// ends, whether its source is in.
template <typename PendingList>
void reportArrivals(SourceArrivals& arrivals, const Sources& known, const PendingList& pending,
                    std::vector<Transfer>& transfers)
{
    // Each transfer's ended callback settles its id with the Source when it checks, or with null.
    // listed gets the reused sources in known and the ids still pending.
    std::map<juce::String, std::shared_ptr<Source>> ids;
    for (size_t i = 0; i < pending.size(); ++i)
    {
        ids[pending[i].id] = pending[i].source;
        transfers[i].ended = [&arrivals, id = pending[i].id, source = pending[i].source](const Transfer& t)
        { arrivals.settle(id, arrived(t.ok, *source) ? source : nullptr); };
    }
    arrivals.listed(known, ids);
}

} // namespace

uint64_t ArrivalBell::ticket() const
{
    // The ring count is read under the same mutex that ring increments it under.
    const std::lock_guard lock(mutex);
    return rings;
}

void ArrivalBell::waitPast(uint64_t seen) const
{
    std::unique_lock lock(mutex);
    // Waits for any change from the ticket, so a ring between ticket() and this call is not
    // missed.
    signal.wait(lock, [&] { return rings != seen; });
}

void ArrivalBell::ring()
{
    {
        const std::lock_guard lock(mutex);
        ++rings;
    }
    // notify_all is outside the lock; the predicate keeps the count authoritative.
    signal.notify_all();
}

void Arrival::begin(std::shared_ptr<ArrivalBell> bell)
{
    bellRef = std::move(bell);
    bytesIn = 0;
    succeeded = true;
    // Without a bell the arrival counts as over at once, as for a source never fetched.
    over = bellRef == nullptr;
}

void Arrival::grew(int64_t bytes)
{
    if (over)
        return;
    bytesIn = bytes;
    // Waiters ask for a count, then look at the bytes: with both sequentially consistent, either
    // they see these bytes or this sees their count.
    if (bytes >= wakeBytes.load())
    {
        // Every waiter wakes and asks again for what it still needs.
        wakeBytes = INT64_MAX;
        // Resetting to INT64_MAX first means a later write rings only if some waiter has asked
        // again.
        bellRef->ring();
    }
}

void Arrival::end(bool ok)
{
    if (over)
        return;
    // succeeded is stored before over, so a reader that sees the end also sees its outcome.
    succeeded = ok;
    over = true;
    wakeBytes = INT64_MAX;
    bellRef->ring();
}

Arrival::Now Arrival::now() const
{
    Now n;
    n.ended = over; // read first: once ended, the bytes are final
    n.bytes = bytesIn;
    n.ok = succeeded;
    return n;
}

void Arrival::wakeAt(int64_t bytes) const
{
    auto asked = wakeBytes.load();
    // Only lowers the threshold, so the smallest count any waiter asked for wins. Example: 1000
    // pending, requests for 500 and 800 leave 500.
    while (bytes < asked && ! wakeBytes.compare_exchange_weak(asked, bytes)) {}
}

Arrival::Now Arrival::after(int64_t seenBytes) const
{
    for (;;)
    {
        // The ticket is taken before the check, so a write landing between the check and waitPast
        // has already moved the count and the wait returns at once.
        const auto ticket = bellRef != nullptr ? bellRef->ticket() : 0;
        // With INT64_MAX, adding 1 would overflow; that waiter relies on end, which always rings.
        if (seenBytes < INT64_MAX)
            wakeAt(seenBytes + 1);
        const auto n = now();
        if (n.ended || n.bytes > seenBytes || bellRef == nullptr)
            return n;
        bellRef->waitPast(ticket);
    }
}

Arrival::Now Arrival::ended() const
{
    return after(INT64_MAX);
}

SourceReader::SourceReader(int f, const WavBody& b) : fd(f), layout(b) {}

std::shared_ptr<const SourceReader> SourceReader::follow(std::shared_ptr<Source> source)
{
    // The file is opened once bytes are in it: the transfer may not have made it yet.
    std::shared_ptr<SourceReader> reader(new SourceReader(-1, WavBody {}));
    reader->following = std::move(source);
    return reader;
}

int64_t SourceReader::framesIn(const Arrival::Now& now) const
{
    // Double-checked: the atomic flag skips the lock once the header is read; under the lock the
    // file is opened and parsed at most once.
    if (! headerRead)
    {
        const std::lock_guard hold(headerLock);
        if (fd < 0 && now.bytes > 0)
            fd = ::open(following->file.getFile().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (! headerRead && now.bytes > 0 && fd >= 0)
        {
            // Only the pages holding chunk headers are touched.
            void* map = mmap(nullptr, static_cast<size_t>(now.bytes), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED)
            {
                if (const auto body = parseWavBody(static_cast<const char*>(map), static_cast<size_t>(now.bytes)))
                {
                    layout = *body;
                    headerRead = true;
                }
                munmap(map, static_cast<size_t>(now.bytes));
            }
        }
        // Before a header: -1 while bytes may still come, 0 once the transfer has ended.
        if (! headerRead)
            return now.ended ? 0 : -1;
    }
    // Example: dataOffset 44, 4 bytes per frame, 1044 bytes in gives 250 frames. present only
    // grows, so read never uses fewer frames than were once known.
    const auto bytes = std::min(now.bytes, layout.dataEnd) - layout.dataOffset;
    const auto frames = std::max<int64_t>(0, bytes / layout.bytesPerFrame);
    auto known = present.load();
    while (frames > known && ! present.compare_exchange_weak(known, frames)) {}
    return frames;
}

int64_t SourceReader::framesUpTo(int64_t wanted) const
{
    // A complete file answers at once with its full frame count.
    if (following == nullptr)
        return layout.numFrames;
    for (;;)
    {
        auto* bell = following->arrival.bell();
        const auto ticket = bell != nullptr ? bell->ticket() : 0;
        wakeWhenHas(wanted);
        const auto now = following->arrival.now();
        const auto frames = framesIn(now);
        if (now.ended || frames >= wanted || bell == nullptr)
            return std::max<int64_t>(frames, 0);
        // Sleeps until the bytes of those frames are in, not at every write.
        bell->waitPast(ticket);
    }
}

// The same test as framesUpTo without waiting.
bool SourceReader::hasFrames(int64_t wanted) const
{
    if (following == nullptr)
        return true;
    const auto now = following->arrival.now();
    return now.ended || framesIn(now) >= wanted;
}

void SourceReader::wakeWhenHas(int64_t wanted) const
{
    if (following == nullptr)
        return;
    if (! headerRead)
    {
        // Before the header is read, any further byte may complete it.
        following->arrival.wakeAt(following->arrival.now().bytes + 1); // the header may be in with more
        return;
    }
    // Frames beyond the header's bound never come before the end.
    const auto limit = (layout.dataEnd - layout.dataOffset) / layout.bytesPerFrame;
    // Example: dataOffset 44, 4 bytes per frame, wanted 250 asks for a wake at 1044 bytes.
    following->arrival.wakeAt(wanted <= limit ? layout.dataOffset + wanted * layout.bytesPerFrame : INT64_MAX);
}

bool SourceReader::confirm() const
{
    if (following == nullptr)
        return true;
    const auto end = following->arrival.ended();
    if (! end.ok)
        return false;
    // Reopening checks the final file whole; when frames were read as it arrived, the layout must
    // match and the file must hold at least the frames already used.
    const auto whole = open(following->file.getFile());
    if (whole == nullptr || whole->body().numFrames <= 0)
        return false;
    if (! headerRead)
        return true; // nothing was read from it
    const auto& b = whole->body();
    return b.numChannels == layout.numChannels && b.encoding == layout.encoding && b.dataOffset == layout.dataOffset
           && b.bytesPerFrame == layout.bytesPerFrame && b.sampleRate == layout.sampleRate
           && b.numFrames >= present.load();
}

SourceReader::~SourceReader()
{
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<const SourceReader> SourceReader::open(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    const auto body = checkFile(fd);
    if (! body)
    {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const SourceReader>(new SourceReader(fd, *body));
}

bool SourceReader::read(int64_t first, int n, float* const* channels, int numChannels,
                        std::vector<char>& scratch) const
{
    numChannels = std::min(numChannels, layout.numChannels);
    for (int c = 0; c < numChannels; ++c)
        std::fill(channels[c], channels[c] + n, 0.0f);
    const auto from = std::max<int64_t>(first, 0);
    // A followed source is bounded by the frames known final, not the layout's count.
    const auto to = std::min<int64_t>(first + n, following != nullptr ? present.load() : layout.numFrames);
    if (to <= from)
        return true;

    const auto bytes = static_cast<size_t>((to - from) * layout.bytesPerFrame);
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    size_t done = 0;
    while (done < bytes)
    {
        // pread is retried for short reads; end of file or an error returns false with only the
        // zeros written.
        const auto got = ::pread(fd, scratch.data() + done, bytes - done,
                                 static_cast<off_t>(layout.dataOffset + from * layout.bytesPerFrame) + static_cast<off_t>(done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    float* shifted[WavBody::maxChannels];
    for (int c = 0; c < numChannels; ++c)
        shifted[c] = channels[c] + (from - first);
    decodeWavFrames(layout, scratch.data(), static_cast<int>(to - from), shifted, numChannels);
    return true;
}

bool isFetchableUrl(const juce::String& url)
{
    return url.startsWithIgnoreCase("http://") || url.startsWithIgnoreCase("https://");
}

std::shared_ptr<Source> Sources::findReusable(const juce::String& id, const juce::String& url) const
{
    const auto it = sources.find(id);
    // A null entry or a different url means no reuse.
    if (it == sources.end() || it->second == nullptr || it->second->url != url)
        return nullptr;
    return it->second;
}

std::vector<ListedSource> readSourceList(const nlohmann::json& list)
{
    std::vector<ListedSource> read;
    // items() yields array indices as keys for an array and member names for an object;
    // get<std::string> throws on a non-string "url".
    for (const auto& item : list.items())
    {
        const auto& value = item.value();
        juce::String url;
        if (value.is_object() && value.contains("url"))
            url = utf8(value["url"].get<std::string>());
        read.push_back({utf8(item.key()), url});
    }
    return read;
}

Sources parseSources(const nlohmann::json& list, const Sources& existing, const DownloadLimits& limits, const Job& job,
                     SourceArrivals* arrivals)
{
    // The whole list is read before anything is fetched, so a bad entry fails the call cleanly.
    return fetchSources(readSourceList(list), existing, limits, job, arrivals);
}

Sources fetchSources(const std::vector<ListedSource>& list, const Sources& existing, const DownloadLimits& limits,
                     const Job& job, SourceArrivals* arrivals)
{
    Sources result;
    struct Pending
    {
        juce::String id;
        std::shared_ptr<Source> source;
    };
    std::vector<Pending> pending;
    std::vector<Transfer> transfers;
    // One bell serves every source of this fetch.
    const auto bell = std::make_shared<ArrivalBell>();

    for (const auto& [id, url] : list)
    {
        if (auto reused = existing.findReusable(id, url))
        {
            result.sources[id] = std::move(reused);
            result.failed.erase(id);
            continue;
        }
        result.sources.erase(id);
        if (url.isEmpty() || ! isFetchableUrl(url))
        {
            result.failed.insert(id);
            continue;
        }
        auto source = std::make_shared<Source>();
        source->url = url;
        source->arrival.begin(bell);
        pending.push_back({id, source});
        // The progress callback keeps a raw pointer; pending holds each Source for as long as
        // fetchAll runs.
        transfers.push_back({url.toStdString(), source->file.getFile().getFullPathName().toStdString(), false, {},
                             [raw = source.get()](int64_t bytes) { raw->arrival.grew(bytes); }});
    }
    if (arrivals != nullptr)
        reportArrivals(*arrivals, result, pending, transfers);

    // The report is wrapped so Arrival::end runs first, so readers see the ended state before
    // arrivals is told.
    for (size_t i = 0; i < pending.size(); ++i)
        transfers[i].ended = [source = pending[i].source, report = std::move(transfers[i].ended)](const Transfer& t)
        {
            source->arrival.end(t.ok);
            if (report)
                report(t);
        };
    fetchAll(transfers, limits, job);
    for (const auto& p : pending)
        p.source->arrival.end(false); // any transfer that never ran: readers stop waiting

    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto& [id, source] = pending[i];
        // The whole file is checked again before it joins sources.
        if (arrived(transfers[i].ok, *source))
        {
            result.sources[id] = source;
            result.failed.erase(id);
        }
        else
        {
            result.sources.erase(id);
            result.failed.insert(id);
        }
    }
    if (arrivals != nullptr)
        arrivals->finish(result);
    return result;
}

} // namespace QB::Audio
