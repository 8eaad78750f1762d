#include "Helpers.h"

#include "audio/Arrivals.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

// Track 1 uses a source that arrives at once, one that fails and one never listed; track 2 uses
// a source whose server holds its answer until track 1's file is complete under its final name
// (or 20 s have passed). Both files must still be byte for byte what prepareFile writes from a
// complete cache.
TEST(Arrivals, AFileIsWrittenWhileAnotherTracksSourceStillDownloads)
{
    HttpServer server;
    TempFolder downloads;
    const auto fastBody = wavBytes({ramp(3000), ramp(3000, 700)}, 48000, WavSampleFormat::pcm24);
    const auto slowBody = wavBytes({ramp(2500, 300, 0.9f)}, 48000, WavSampleFormat::float32);
    server.route("/fast.wav", wavResponse(fastBody));
    server.route("/gone.wav", HttpResponse {404, "text/plain", "no", 0, {}});
    server.route("/whole-slow.wav", wavResponse(slowBody));

    const auto project = parseProject(projectJson(
        json::array({trackJson("One", 0,
                               json::array({regionJson("fast", 10, 2500, 5), regionJson("gone", 0, 900, 0),
                                            regionJson("unlisted", 0, 900, 0)}),
                               "Ana"),
                     trackJson("Two", 1, json::array({regionJson("slow", -100, 2800, 0)}), "Ben", "", 0.7)}),
        3000));
    const auto folder = exportFolder(downloads.folder, project);
    const auto first = folder.getChildFile("Demo_Track_1_Ana_Full.wav");

    std::atomic<bool> firstWasComplete {false};
    server.route("/slow.wav",
                 [&](const std::string&, const std::string&, const std::string&)
                 {
                     for (int i = 0; i < 2000 && ! first.existsAsFile(); ++i)
                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     firstWasComplete = first.existsAsFile();
                     return wavResponse(slowBody);
                 });

    SourceArrivals arrivals;
    std::thread download(
        [&]
        {
            parseSources(sourceList({{"fast", server.url("/fast.wav")},
                                     {"gone", server.url("/gone.wav")},
                                     {"slow", server.url("/slow.wav")}}),
                         Sources {}, {}, {}, &arrivals);
        });
    PreparedFiles prepared;
    const auto result = prepareByTypeAsArriving("musicians", "", project, arrivals, folder, prepared);
    download.join();

    EXPECT_TRUE(firstWasComplete);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.missing, (std::set<std::string> {"gone", "unlisted"}));

    const auto cache = parseSources(sourceList({{"fast", server.url("/fast.wav")},
                                                {"gone", server.url("/gone.wav")},
                                                {"slow", server.url("/whole-slow.wav")}}),
                                    Sources {});
    TempFolder reference;
    PreparedFiles expected;
    const auto referenceResult
        = prepareByType("musicians", "", project, cache, exportFolder(reference.folder, project), expected);
    EXPECT_EQ(referenceResult.missing, result.missing);
    ASSERT_EQ(names(prepared["musicians"]), names(expected["musicians"]));
    for (size_t i = 0; i < expected["musicians"].size(); ++i)
    {
        juce::MemoryBlock ours, theirs;
        ASSERT_TRUE(prepared["musicians"][i].loadFileAsData(ours));
        ASSERT_TRUE(expected["musicians"][i].loadFileAsData(theirs));
        EXPECT_TRUE(ours == theirs) << names(expected["musicians"])[i];
    }
    EXPECT_GT(readWav(prepared["musicians"][1]).magnitude(0, 0, 3000), 0.1f);
}

// One long source, its server holding back all but the first 70000 frames until the export's
// progress shows the first block of the mix written (or 20 s have passed). The block must be
// rendered from the bytes already in, and the file must still be byte for byte what
// prepareFile writes from a complete cache: also when the transfer then breaks off, where the
// source counts as failed and the blocks already rendered from it are written again as silence.
TEST(Arrivals, BlocksAreRenderedWhileTheirSourceStillArrives)
{
    constexpr int frames = 200000, sentFrames = 70000, firstBlockSamples = 65536 * 2;
    const auto whole = wavBytes({ramp(frames, 997)}, 48000, WavSampleFormat::pcm16);
    const auto project = parseProject(projectJson(
        json::array({trackJson("One", 0, json::array({regionJson("s", 300, frames, 0)}), "Ana", "", 0.8)}), frames + 300));

    struct Case
    {
        const char* name;
        bool breaksOff; // the body ends early under a Content-Length that promised all of it
    };
    for (const auto& c : {Case {"whole body", false}, Case {"broken off", true}})
    {
        SCOPED_TRACE(c.name);
        HttpServer server;
        TempFolder downloads, reference;
        auto response = wavResponse(c.breaksOff ? whole.substr(0, 44 + sentFrames * 2) : whole);
        if (c.breaksOff)
        {
            response.sendLength = false;
            response.headers.push_back({"Content-Length", std::to_string(whole.size())});
        }
        server.route("/plain.wav", response);

        std::mutex lock;
        std::condition_variable signal;
        int64_t rendered = 0;
        bool renderedEarly = false;
        response.holdAfter = 44 + sentFrames * 2;
        response.hold = [&]
        {
            std::unique_lock hold(lock);
            renderedEarly = signal.wait_for(hold, std::chrono::seconds(20), [&] { return rendered >= firstBlockSamples; });
        };
        server.route("/held.wav", response);

        Job job;
        job.progress = [&](int64_t done, int64_t)
        {
            const std::lock_guard hold(lock);
            rendered = done;
            signal.notify_all();
        };
        SourceArrivals arrivals;
        std::thread download([&] { parseSources(sourceList({{"s", server.url("/held.wav")}}), Sources {}, {}, {}, &arrivals); });
        FileList written;
        const auto result = prepareFileAsArriving(requestFor("mix", "", project), arrivals,
                                                  exportFolder(downloads.folder, project), written, job);
        download.join();
        EXPECT_TRUE(renderedEarly);

        const auto cache = parseSources(sourceList({{"s", server.url("/plain.wav")}}), Sources {});
        PreparedFiles expected;
        const auto referenceResult
            = prepareByType("mix", "", project, cache, exportFolder(reference.folder, project), expected);
        EXPECT_EQ(result.missing, referenceResult.missing);
        EXPECT_EQ(result.missing.empty(), ! c.breaksOff);
        ASSERT_EQ(names(written), names(expected["mix"]));
        juce::MemoryBlock ours, theirs;
        ASSERT_TRUE(written[0].loadFileAsData(ours));
        ASSERT_TRUE(expected["mix"][0].loadFileAsData(theirs));
        EXPECT_TRUE(ours == theirs);
    }
}

// A mix of four blocks: the first two read a source whose server sends only its header until
// the export's progress shows the other two written (or 20 s have passed), the last two read a
// source that comes at once. Blocks whose bytes are in must not wait behind earlier ones, however
// many workers those hold, and the file must still be what prepareFile writes from a complete
// cache.
TEST(Arrivals, BlocksWhoseBytesAreInDoNotWaitForEarlierOnes)
{
    constexpr int block = 65536, blockSamples = block * 2;
    HttpServer server;
    TempFolder downloads, reference;
    const auto heldBody = wavBytes({ramp(2 * block, 911)}, 48000, WavSampleFormat::pcm16);
    const auto freeBody = wavBytes({ramp(2 * block, 503), ramp(2 * block, 307)}, 48000, WavSampleFormat::pcm24);
    server.route("/free.wav", wavResponse(freeBody));
    server.route("/plain.wav", wavResponse(heldBody));

    std::mutex lock;
    std::condition_variable signal;
    int64_t rendered = 0;
    bool othersFirst = false;
    auto held = wavResponse(heldBody);
    held.holdAfter = 44;
    held.hold = [&]
    {
        std::unique_lock hold(lock);
        othersFirst = signal.wait_for(hold, std::chrono::seconds(20), [&] { return rendered >= 2 * blockSamples; });
    };
    server.route("/held.wav", held);

    const auto project = parseProject(projectJson(
        json::array({trackJson("One", 0, json::array({regionJson("held", 0, 2 * block, 0)})),
                     trackJson("Two", 1, json::array({regionJson("free", 2 * block, 2 * block, 0)}), "Ben", "", 0.6)}),
        4 * block));
    Job job;
    job.progress = [&](int64_t done, int64_t)
    {
        const std::lock_guard hold(lock);
        rendered = done;
        signal.notify_all();
    };
    SourceArrivals arrivals;
    std::thread download(
        [&]
        {
            parseSources(sourceList({{"held", server.url("/held.wav")}, {"free", server.url("/free.wav")}}), Sources {},
                         {}, {}, &arrivals);
        });
    FileList written;
    const auto result
        = prepareFileAsArriving(requestFor("mix", "", project), arrivals, exportFolder(downloads.folder, project), written, job);
    download.join();
    EXPECT_TRUE(othersFirst);
    EXPECT_TRUE(result.written);

    const auto cache = parseSources(sourceList({{"held", server.url("/plain.wav")}, {"free", server.url("/free.wav")}}),
                                    Sources {});
    PreparedFiles expected;
    prepareByType("mix", "", project, cache, exportFolder(reference.folder, project), expected);
    ASSERT_EQ(names(written), names(expected["mix"]));
    juce::MemoryBlock ours, theirs;
    ASSERT_TRUE(written[0].loadFileAsData(ours));
    ASSERT_TRUE(expected["mix"][0].loadFileAsData(theirs));
    EXPECT_TRUE(ours == theirs);
    EXPECT_GT(readWav(written[0]).magnitude(0, 0, 2 * block), 0.1f);
}

// A list that cannot be read settles nothing: the export stops before naming or writing.
TEST(Arrivals, AnAbandonedListWritesNothing)
{
    TempFolder downloads;
    const auto project = parseProject(projectJson(json::array({trackJson("One", 0)}), 100));
    SourceArrivals arrivals;
    std::thread reader(
        [&]
        {
            try
            {
                parseSources(json {{"a", {{"url", 12}}}}, Sources {}, {}, {}, &arrivals);
            }
            catch (const nlohmann::json::type_error&)
            {
                arrivals.abandon();
            }
        });
    PreparedFiles prepared;
    EXPECT_THROW(prepareByTypeAsArriving("mix", "", project, arrivals, downloads / "out", prepared), ExportError);
    reader.join();
    EXPECT_FALSE((downloads / "out").exists());
    EXPECT_TRUE(prepared["mix"].empty());
}
