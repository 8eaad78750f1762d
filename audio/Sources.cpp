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
    const auto reader = fetched ? SourceReader::open(source.file.getFile()) : nullptr;
    return reader != nullptr && reader->body().numFrames > 0;
}

// Tells `arrivals` what has settled without a transfer, and has each transfer tell it, as it
// ends, whether its source is in.
template <typename PendingList>
void reportArrivals(SourceArrivals& arrivals, const Sources& known, const PendingList& pending,
                    std::vector<Transfer>& transfers)
{
    std::set<juce::String> ids;
    for (size_t i = 0; i < pending.size(); ++i)
    {
        ids.insert(pending[i].id);
        transfers[i].ended = [&arrivals, id = pending[i].id, source = pending[i].source](const Transfer& t)
        { arrivals.settle(id, arrived(t.ok, *source) ? source : nullptr); };
    }
    arrivals.listed(known, ids);
}

} // namespace

SourceReader::SourceReader(int f, const WavBody& b) : fd(f), layout(b) {}

SourceReader::~SourceReader()
{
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
    const auto to = std::min<int64_t>(first + n, layout.numFrames);
    if (to <= from)
        return true;

    const auto bytes = static_cast<size_t>((to - from) * layout.bytesPerFrame);
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    size_t done = 0;
    while (done < bytes)
    {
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
    if (it == sources.end() || it->second == nullptr || it->second->url != url)
        return nullptr;
    return it->second;
}

std::vector<ListedSource> readSourceList(const nlohmann::json& list)
{
    std::vector<ListedSource> read;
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
        pending.push_back({id, source});
        transfers.push_back({url.toStdString(), source->file.getFile().getFullPathName().toStdString(), false, {}});
    }
    if (arrivals != nullptr)
        reportArrivals(*arrivals, result, pending, transfers);

    fetchAll(transfers, limits, job);

    for (size_t i = 0; i < pending.size(); ++i)
    {
        const auto& [id, source] = pending[i];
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
