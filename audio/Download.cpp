#include "Download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace QB::Audio
{

namespace
{

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One running transfer: its handle and the file its body goes to.
struct Running
{
    Transfer* transfer = nullptr;
    CURL* easy = nullptr;
    std::FILE* file = nullptr;
    int64_t received = 0;
    int64_t maxBytes = 0;
    bool writeFailed = false;
    bool sized = false; // its announced length is counted in the progress total
    JobCounter* counter = nullptr;

    ~Running()
    {
        close();
    }

    // Gives back the handle and the file at once: only running transfers hold descriptors.
    void close()
    {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        easy = nullptr;
        if (file != nullptr)
            std::fclose(file);
        file = nullptr;
    }
};

// Straight into the file: no copies on the way. Returning less than given aborts the transfer.
size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Running*>(user);
    const auto bytes = size * count;
    if (! r.sized)
    {
        r.sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(r.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            r.counter->grow(static_cast<int64_t>(length));
    }
    r.received += static_cast<int64_t>(bytes);
    r.counter->add(static_cast<int64_t>(bytes));
    if (r.received > r.maxBytes || std::fwrite(data, 1, bytes, r.file) != bytes)
    {
        r.writeFailed = true;
        return 0;
    }
    if (r.transfer->grew)
        r.transfer->grew(r.received); // unbuffered: the bytes are in the file for readers now
    return bytes;
}

bool configure(Running& r, const DownloadLimits& limits, long bufferBytes)
{
    r.file = std::fopen(r.transfer->targetPath.c_str(), "wb");
    if (r.file != nullptr)
        std::setvbuf(r.file, nullptr, _IONBF, 0); // curl's buffer is large: write it as it is
    r.easy = curl_easy_init();
    if (r.file == nullptr || r.easy == nullptr)
        return false;
    r.maxBytes = limits.maxBytes;

    auto* e = r.easy;
    curl_easy_setopt(e, CURLOPT_URL, r.transfer->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A handle cleaned up during a name lookup leaves the resolver thread to finish on its own
    // instead of joining it: a stalled name server would hold a cancel for the resolver's
    // whole timeout.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallSeconds));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.stallSeconds));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, bufferBytes);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
    return true;
}

bool succeeded(Running& r, CURLcode result)
{
    long status = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool flushed = std::fflush(r.file) == 0;
    return result == CURLE_OK && ! r.writeFailed && flushed && status >= 200 && status < 300;
}

} // namespace

void fetchAll(std::vector<Transfer>& transfers, const DownloadLimits& limits, const Job& job)
{
    initialiseCurlOnce();
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (multi == nullptr)
        return;
    // Each running transfer holds a file and at most a socket; finished ones keep their
    // connection for the next only within this bound.
    const auto pool = static_cast<long>(std::max(limits.maxRunning, 1));
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, pool);
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, pool);

    // Large receive buffers mean fewer calls and copies; all of them together stay near 16 MB.
    const auto bufferBytes = std::clamp<long>(static_cast<long>((16 << 20) / pool), CURL_MAX_WRITE_SIZE, 512 * 1024);
    JobCounter counter(job);
    const CancelFlag::Waker waker(job.cancel, [m = multi.get()] { curl_multi_wakeup(m); });
    std::vector<std::unique_ptr<Running>> running;
    running.reserve(transfers.size());
    for (auto& t : transfers)
    {
        t.ok = false;
        running.push_back(std::make_unique<Running>());
        running.back()->transfer = &t;
        running.back()->counter = &counter;
    }

    const auto finish = [&](Running& r, bool ok)
    {
        r.transfer->ok = ok && ! job.cancelled();
        if (r.easy != nullptr)
            curl_multi_remove_handle(multi.get(), r.easy);
        r.close(); // its body is flushed and its file closed: readers can open it
        if (r.transfer->ended)
            r.transfer->ended(*r.transfer);
    };

    // Transfers start in list order as places in the pool come free; one that cannot start
    // fails at once and frees its place.
    size_t next = 0;
    int active = 0;
    const auto startMore = [&]
    {
        while (active < pool && next < running.size() && ! job.cancelled())
        {
            auto& r = *running[next++];
            if (configure(r, limits, bufferBytes) && curl_multi_add_handle(multi.get(), r.easy) == CURLM_OK)
                ++active;
            else
                finish(r, false);
        }
    };

    startMore();
    while (active > 0 && ! job.cancelled())
    {
        int stillRunning = 0;
        if (curl_multi_perform(multi.get(), &stillRunning) != CURLM_OK)
            break;
        for (int left = 0;;)
        {
            auto* msg = curl_multi_info_read(multi.get(), &left);
            if (msg == nullptr)
                break;
            if (msg->msg != CURLMSG_DONE)
                continue;
            Running* r = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
            finish(*r, succeeded(*r, msg->data.result));
            --active;
        }
        startMore();
        // Sleeps until a socket is ready, curl's own timer (stall checks) is due or a cancel wakes it.
        if (active > 0 && ! job.cancelled() && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }
    // Cancelled or broken off: what still runs or waits fails.
    for (auto& r : running)
        if (r->easy != nullptr || r->file != nullptr)
            finish(*r, false);
        else if (job.cancelled())
            r->transfer->ok = false;
    for (size_t i = next; i < running.size(); ++i)
        finish(*running[i], false);
    // Whatever the lengths announced, the last report says all that will come has come.
    if (job.progress)
        job.progress(counter.doneSoFar(), counter.doneSoFar());
}

} // namespace QB::Audio
