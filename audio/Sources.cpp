#include "Sources.h"

#include "Memory.h"
#include "WavCheck.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace QB::Audio
{

namespace
{

// What a parseSources call shares with its download jobs. Jobs hold it by shared_ptr, so it
// outlives the call; once closed, jobs store nothing and their transfers are cancelled.
class DownloadState
{
public:
    // Registers a transfer so close() can cancel it; false once closed.
    bool adopt(juce::WebInputStream& stream)
    {
        const juce::ScopedLock sl(lock);
        if (closed)
            return false;
        streams.push_back(&stream);
        return true;
    }

    // Must be called before the stream is destroyed.
    void release(juce::WebInputStream& stream)
    {
        const juce::ScopedLock sl(lock);
        streams.erase(std::remove(streams.begin(), streams.end(), &stream), streams.end());
    }

    void store(const juce::String& id, std::shared_ptr<Source> source)
    {
        const juce::ScopedLock sl(lock);
        if (! closed)
            result.sources[id] = std::move(source);
    }

    bool isClosed() const
    {
        const juce::ScopedLock sl(lock);
        return closed;
    }

    Sources close()
    {
        const juce::ScopedLock sl(lock);
        closed = true;
        for (auto* s : streams)
            s->cancel(); // wakes a transfer blocked on a silent server within about a second
        return std::move(result);
    }

private:
    juce::CriticalSection lock;
    Sources result;
    bool closed = false;
    std::vector<juce::WebInputStream*> streams;
};

// Fetches the body into `target`. The response status is not looked at: an error page simply
// fails to decode later.
void fetch(const juce::String& url, const juce::File& target, DownloadState& state,
           const std::function<bool()>& shouldStop)
{
    juce::WebInputStream stream(juce::URL(url), false);
    if (! state.adopt(stream))
        return;

    if (stream.connect(nullptr))
    {
        juce::FileOutputStream out(target);
        juce::HeapBlock<char> buffer(65536);
        while (out.openedOk() && ! stream.isExhausted() && ! shouldStop())
        {
            const int n = stream.read(buffer.get(), 65536);
            if (n <= 0 || ! out.write(buffer.get(), static_cast<size_t>(n)))
                break;
        }
    }
    state.release(stream);
}

class DownloadJob : public juce::ThreadPoolJob
{
public:
    DownloadJob(std::shared_ptr<DownloadState> sharedState, juce::String sourceId, juce::String sourceUrl)
        : juce::ThreadPoolJob("download"), state(std::move(sharedState)), id(std::move(sourceId)), url(std::move(sourceUrl))
    {
    }

    JobStatus runJob() override
    {
        if (url.isEmpty() || ! isFetchableUrl(url))
            return jobHasFinished;

        const auto stop = [this] { return shouldExit() || state->isClosed(); };
        try
        {
            // Decoded straight from the download into the source's file, block by block; a
            // source without samples is dropped.
            juce::TemporaryFile download;
            fetch(url, download.getFile(), *state, stop);
            if (stop())
                return jobHasFinished;
            const auto reader = openCheckedWav(download.getFile());
            if (reader == nullptr)
                return jobHasFinished;

            auto source = std::make_shared<Source>();
            source->url = url;
            if (transcodeToWav(*reader, source->file.getFile(), stop) && ! stop())
                state->store(id, std::move(source));
        }
        catch (const std::exception&)
        {
            // Out of memory for this source: it is simply absent, like one that does not decode.
        }
        return jobHasFinished;
    }

private:
    std::shared_ptr<DownloadState> state;
    juce::String id, url;
};

// Ends a parseSources call, also when it throws: closes the shared state, then gives running
// jobs the grace period. Jobs that still run after that are left to finish on their own; they
// can no longer reach the result, and the pool is deleted once they are done.
class PoolShutdown
{
public:
    PoolShutdown(std::shared_ptr<DownloadState> s, int graceMs)
        : pool(std::make_unique<juce::ThreadPool>()), state(std::move(s)), removeTimeoutMs(graceMs)
    {
    }

    ~PoolShutdown()
    {
        if (! closed)
            state->close();
        if (! pool->removeAllJobs(true, removeTimeoutMs))
            std::thread([p = std::move(pool)] { p->removeAllJobs(true, -1); }).detach();
    }

    Sources close()
    {
        closed = true;
        return state->close();
    }

    juce::ThreadPool& threads() { return *pool; }

private:
    std::unique_ptr<juce::ThreadPool> pool;
    std::shared_ptr<DownloadState> state;
    int removeTimeoutMs;
    bool closed = false;
};

juce::String toJuce(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

} // namespace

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

std::unique_ptr<juce::AudioFormatReader> Sources::openReader(const juce::String& id) const
{
    const auto it = sources.find(id);
    if (it == sources.end() || it->second == nullptr)
        return nullptr;

    const auto& file = it->second->file.getFile();
    auto& formats = DefaultFormatManager::getInstance()->manager;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat(i);
        if (! format->canHandleFile(file))
            continue;
        auto in = file.createInputStream();
        if (in == nullptr)
            continue;
        if (auto* reader = format->createReaderFor(in.release(), true))
            return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
    return nullptr;
}

std::unique_ptr<AudioClip> Sources::loadClip(const juce::String& id) const
{
    if (sources.find(id) == sources.end())
        return nullptr;
    const auto reader = openReader(id);
    return std::make_unique<AudioClip>(reader != nullptr ? readWholeClip(*reader) : AudioClip {});
}

Sources parseSources(const nlohmann::json& list, const Sources& existing, const DownloadLimits& limits)
{
    auto state = std::make_shared<DownloadState>();
    PoolShutdown shutdown(state, limits.removeTimeoutMs);

    for (const auto& item : list.items())
    {
        const auto& value = item.value();
        juce::String url;
        if (value.is_object() && value.contains("url"))
            url = toJuce(value["url"].get<std::string>());

        const auto id = toJuce(item.key());
        if (auto reused = existing.findReusable(id, url))
            state->store(id, std::move(reused));
        else
            shutdown.threads().addJob(new DownloadJob(state, id, url), true);
    }

    for (int i = 0; i < limits.maxPolls && shutdown.threads().getNumJobs() > 0; ++i)
        juce::Thread::sleep(limits.pollMs);

    return shutdown.close();
}

} // namespace QB::Audio
