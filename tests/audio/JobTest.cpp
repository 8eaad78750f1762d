// Progress and cancel of downloads and exports: real servers, real files.
#include "Helpers.h"

#include <thread>

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

// Every report a job made, from whichever thread.
struct Reports
{
    // Guards seen, since the progress callback may run on several threads at once.
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> seen;

    // The callback captures this, so the Reports must outlive every use of the returned Job; a
    // null cancel means the job cannot be cancelled.
    Job job(CancelFlag* cancel = nullptr)
    {
        return {cancel, [this](int64_t done, int64_t total)
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    seen.emplace_back(done, total);
                }};
    }
};

HttpResponse stalled()
{
    HttpResponse r;
    // Ten minutes, far beyond the test's bounds, so this transfer never finishes by itself.
    r.stallMs = 10 * 60 * 1000;
    return r;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(JobProgress, DownloadsThenRenderingCountUpToTheirTotals)
{
    HttpServer server;
    const auto body = wavBytes({ramp(3000), ramp(3000)});
    server.route("/a.wav", wavResponse(body));
    Reports fetched;
    // Both ids point at the same URL, so the progress totals add both bodies: with a body of N
    // bytes the last report is (2N, 2N).
    const auto cache = parseSources(sourceList({{"a", server.url("/a.wav")}, {"b", server.url("/a.wav")}}), Sources {},
                                    {}, fetched.job());
    ASSERT_EQ(cache.sources.size(), 2u);
    ASSERT_FALSE(fetched.seen.empty());
    EXPECT_EQ(fetched.seen.back(), std::make_pair(int64_t(2 * body.size()), int64_t(2 * body.size())));

    TempFolder downloads;
    PreparedFiles prepared;
    Reports rendered;
    const auto p = parseProject(projectJson(json::array({trackJson("T", 0, json::array({regionJson("a", 0, 3000, 0)})),
                                                         trackJson("U", 1, json::array({regionJson("b", 0, 3000, 0)}))}),
                                            200000));
    // Two tracks, each with one region of a two-channel source, render two files for the musicians
    // export.
    ASSERT_TRUE(prepareByType("musicians", "", p, cache, exportFolder(downloads.folder, p), prepared, rendered.job()));
    // Samples rendered: frames times channels of every file, each counted once.
    const int64_t samples = 2 * 2 * 200000;
    ASSERT_FALSE(rendered.seen.empty());
    // Every report carries the same total, not a per-file one.
    for (const auto& [done, total] : rendered.seen)
        EXPECT_EQ(total, samples);
    // The largest done is checked instead of the last report, since reports from different threads
    // can be stored out of order.
    int64_t most = 0;
    for (const auto& r : rendered.seen)
        most = std::max(most, r.first);
    EXPECT_EQ(most, samples);
}

TEST(JobCancel, StopsStalledTransfersAtOnceAndTheirSourcesFail)
{
    HttpServer server;
    server.route("/stall.wav", stalled());
    server.route("/good.wav", wavResponse(wavBytes({ramp(100)})));
    CancelFlag cancel;
    // Cancelled once the stalled transfer is under way (bounded: a missed start fails below).
    std::thread stopper([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.hits("/stall.wav") == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // Both sources share one cancel flag, so cancelling during the stall also covers the good
    // source.
    const auto set = parseSources(sourceList({{"slow", server.url("/stall.wav")}, {"good", server.url("/good.wav")}}),
                                  Sources {}, {}, Job {&cancel, {}});
    const auto took = secondsSince(start);
    stopper.join();
    EXPECT_LT(took, 10.0); // the stall limit is 30 s: only the cancel can have ended it
    // The cancelled source lands in failed instead of being silently dropped.
    EXPECT_EQ(set.failed.count("slow"), 1u);

    // The flag stays set: a later download does not even start.
    const auto later = parseSources(sourceList({{"good", server.url("/good.wav")}}), Sources {}, {}, Job {&cancel, {}});
    EXPECT_TRUE(later.sources.empty());
}

TEST(JobCancel, ACancelledExportLeavesNothingBehind)
{
    HttpServer server;
    // One mono source of 1000 samples, used by both tracks.
    const auto cache = downloadSources(server, {{"a", {ramp(1000)}}});
    const auto p = parseProject(projectJson(json::array({trackJson("T", 0, json::array({regionJson("a", 0, 1000, 0)})),
                                                         trackJson("U", 1, json::array({regionJson("a", 0, 1000, 0)}))}),
                                            48000 * 120));
    TempFolder downloads;
    PreparedFiles prepared;
    CancelFlag cancel;
    // Cancelled from inside, as soon as rendering has begun; no block is rendered after that.
    int64_t atCancel = -1, last = 0, total = 0;
    // The first report with done > 0 records atCancel and sets the flag from inside the progress
    // callback itself.
    Job job {&cancel, [&](int64_t done, int64_t all) {
                 last = done, total = all;
                 if (done > 0 && atCancel < 0)
                     atCancel = done, cancel.cancel();
             }};
    const auto result = prepareByType("musicians", "", p, cache, exportFolder(downloads.folder, p), prepared, job);
    ASSERT_GT(atCancel, 0);
    // Last below half the total shows rendering stopped soon after the cancel instead of running
    // to the end.
    EXPECT_LT(last, total / 2);
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.message.empty());
    EXPECT_TRUE(prepared["musicians"].empty());
    // A recursive search of the export folder finds no file, so partial outputs were removed.
    EXPECT_TRUE(downloads.folder.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).isEmpty());
}
