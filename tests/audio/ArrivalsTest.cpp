#include "Helpers.h"

#include "audio/Arrivals.h"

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
