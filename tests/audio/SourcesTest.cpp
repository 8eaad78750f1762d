/*
 * Tests for parseSources, which turns a JSON object or array of {url} entries into a Sources set
 * by downloading each WAV over http or https, and for loadSource and writeWav24. An object keeps
 * its keys as ids, while an array uses each index. The test server's hit counts show which urls
 * were actually fetched. Passing the previous set as the second argument lets unchanged entries be
 * reused, and a downloaded temporary file lives as long as some set still holds its record.
 * DownloadLimits bound stalls and body size, and several tests check which ids end up in failed.
 */
#include "Helpers.h"

#include <chrono>

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

// Lists the ids in the container's own iteration order, which the expected vectors below are
// written to match.
std::vector<std::string> ids(const Sources& s)
{
    std::vector<std::string> out;
    for (const auto& [id, source] : s.sources)
        out.push_back(id.toStdString());
    return out;
}

// A one-second stall limit for tests with servers that go quiet.
DownloadLimits shortWait()
{
    DownloadLimits limits;
    // Every other field keeps its DownloadLimits default, so only the stall limit changes.
    limits.stallSeconds = 1;
    return limits;
}

// Uses the steady clock, so a change to the system clock during a test cannot skew the timing
// checks.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

HttpResponse stalled()
{
    HttpResponse r;
    // Ten minutes of silence (600000 ms), far beyond the one-second stall limit, so only the limit
    // can end the transfer.
    r.stallMs = 10 * 60 * 1000;
    return r;
}

std::string riffWith(const std::string& chunks)
{
    std::string out = "RIFF";
    // The RIFF size counts the four bytes of "WAVE" plus the chunks. For example, fmtChunk (24
    // bytes) plus dataChunk(400, 400) (408 bytes) gives 4 + 24 + 408 = 436.
    putU32(out, static_cast<uint32_t>(4 + chunks.size()));
    return out + "WAVE" + chunks;
}

std::string fmtChunk(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 48000)
{
    std::string c = "fmt ";
    putU32(c, 16);
    putU16(c, tag);
    putU16(c, channels);
    putU32(c, rate);
    // Byte rate and block align follow from the arguments: fmtChunk(1, 2, 16) gives 48000 * 2 * 16
    // / 8 = 192000 bytes a second and 4 bytes a frame.
    putU32(c, rate * channels * bits / 8);
    putU16(c, static_cast<uint16_t>(channels * bits / 8));
    putU16(c, bits);
    return c;
}

// The header claims one size while a different number of 0x01 bytes follows, so tests can
// overstate, understate or zero the declared length.
std::string dataChunk(uint32_t claimed, size_t actual)
{
    std::string c = "data";
    putU32(c, claimed);
    return c + std::string(actual, '\x01');
}

} // namespace

TEST(ParseSources, DecodesEachFormatAndKeepsItAs24BitWav)
{
    HttpServer server;
    // Two different ramps, so a channel swap or a mono file read as stereo would show up in the
    // sample checks.
    const auto left = ramp(3000), right = ramp(3000, 700, -0.25f);
    server.route("/p16.wav", wavResponse(wavBytes({left, right}, 48000, WavSampleFormat::pcm16)));
    server.route("/p24.wav", wavResponse(wavBytes({left}, 22050, WavSampleFormat::pcm24)));
    server.route("/f32.wav", wavResponse(wavBytes({left, right}, 44100, WavSampleFormat::float32)));

    // A JSON array gives each entry its index as id, hence "0", "1" and "2".
    const auto set = parseSources(json::array({{{"url", server.url("/p16.wav")}},
                                               {{"url", server.url("/p24.wav")}},
                                               {{"url", server.url("/f32.wav")}}}),
                                  Sources {});
    ASSERT_EQ(ids(set), (std::vector<std::string> {"0", "1", "2"}));

    struct Expect
    {
        const char* id;
        const char* path;
        int channels;
        double rate;
    };
    // Each case pairs an id with the rate and channel count its source was written with. The rates
    // 22050 and 44100 check that the rate is kept rather than converted.
    for (const auto& e : {Expect {"0", "/p16.wav", 2, 48000}, Expect {"1", "/p24.wav", 1, 22050},
                          Expect {"2", "/f32.wav", 2, 44100}})
    {
        const auto clip = loadSource(set, e.id);
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->sampleRate, e.rate) << e.id;
        ASSERT_EQ(clip->numChannels(), e.channels) << e.id;
        ASSERT_EQ(clip->numFrames(), 3000) << e.id;
        // Samples at both ends and in the middle. The 1e-4 tolerance allows for 16-bit and 24-bit
        // quantisation of the ramp.
        for (int i : {0, 1, 999, 1500, 2999})
        {
            EXPECT_NEAR(clip->sample(0, i), left[static_cast<size_t>(i)], 1e-4) << e.id << " " << i;
            if (e.channels == 2)
            {
                EXPECT_NEAR(clip->sample(1, i), right[static_cast<size_t>(i)], 1e-4) << e.id << " " << i;
            }
        }
        // The record keeps the url it was fetched from and a local file ending in .wav.
        EXPECT_EQ(set.sources.at(e.id)->url.toStdString(), server.url(e.path));
        EXPECT_TRUE(set.sources.at(e.id)->file.getFile().hasFileExtension(".wav"));
    }
}

TEST(ParseSources, ReusesUnchangedSourcesAndDropsTheRest)
{
    HttpServer server;
    server.route("/a.wav", wavResponse(wavBytes({ramp(100)})));
    server.route("/b.wav", wavResponse(wavBytes({ramp(200)})));
    server.route("/b2.wav", wavResponse(wavBytes({ramp(300)})));
    server.route("/c.wav", wavResponse(wavBytes({ramp(400)})));

    // Held by unique_ptr so the set can be destroyed midway, to check which temporary files go
    // with it.
    auto first = std::make_unique<Sources>(parseSources(
        sourceList({{"a", server.url("/a.wav")}, {"b", server.url("/b.wav")}, {"c", server.url("/c.wav")}}), Sources {}));
    ASSERT_EQ(ids(*first), (std::vector<std::string> {"a", "b", "c"}));
    // Remembered before the set changes, so the test can later see whether these files were
    // deleted.
    const auto oldB = first->sources.at("b")->file.getFile();
    const auto oldC = first->sources.at("c")->file.getFile();

    // Same list again: nothing is downloaded, the very same records come back.
    {
        const auto again = parseSources(
            sourceList({{"a", server.url("/a.wav")}, {"b", server.url("/b.wav")}, {"c", server.url("/c.wav")}}), *first);
        // The three hits are the first parse's downloads, so the repeated list fetched nothing
        // new.
        EXPECT_EQ(server.hits("/a.wav") + server.hits("/b.wav") + server.hits("/c.wav"), 3);
        for (const char* id : {"a", "b", "c"})
            EXPECT_EQ(again.sources.at(id), first->sources.at(id)) << id;
    }

    // b changes its url, c leaves the list.
    const auto second = parseSources(sourceList({{"a", server.url("/a.wav")}, {"b", server.url("/b2.wav")}}), *first);
    ASSERT_EQ(ids(second), (std::vector<std::string> {"a", "b"}));
    // a keeps its record because its url is unchanged. b's new url is downloaded once, and c is
    // gone.
    EXPECT_EQ(second.sources.at("a"), first->sources.at("a"));
    EXPECT_EQ(server.hits("/b2.wav"), 1);
    // 300 frames shows b now holds /b2.wav's content, not the old 200-frame file.
    EXPECT_EQ(loadSource(second, "b")->numFrames(), 300);

    // Dropping the old set deletes the files only it held.
    first.reset();
    EXPECT_FALSE(oldB.exists());
    EXPECT_FALSE(oldC.exists());
    EXPECT_TRUE(second.sources.at("a")->file.getFile().existsAsFile());
}

TEST(ParseSources, TemporaryFileGoesWithTheLastHolder)
{
    HttpServer server;
    server.route("/a.wav", wavResponse(wavBytes({ramp(100)})));
    // Declared outside the scope so the path outlives the set that owns the file.
    juce::File file;
    {
        const auto set = parseSources(sourceList({{"a", server.url("/a.wav")}}), Sources {});
        file = set.sources.at("a")->file.getFile();
        EXPECT_TRUE(file.existsAsFile());
    }
    // The set was the only holder, so its destruction at the closing brace removed the temporary
    // file.
    EXPECT_FALSE(file.exists());
}

TEST(ParseSources, EntriesThatYieldNoSource)
{
    HttpServer server;
    const auto good = wavBytes({ramp(100)});
    server.route("/good.wav", wavResponse(good));
    // A 200 reply whose body is HTML rather than RIFF shows that a good status alone does not make
    // a source.
    server.route("/page.html", HttpResponse {200, "text/html", "<html><body>Server error</body></html>", 0, {}});
    // A valid WAV with no frames also yields no source.
    server.route("/empty.wav", wavResponse(wavBytes({std::vector<float>()})));
    const auto onDisk = juce::File::createTempFile(".wav");
    onDisk.replaceWithData(good.data(), good.size());

    auto list = json::object();
    list["ok"] = {{"url", server.url("/good.wav")}};
    // Entries with no url, an empty url, or a value that is not an object are skipped without
    // failing the whole call, unlike a url of the wrong type.
    list["noUrl"] = json::object();
    list["emptyUrl"] = {{"url", ""}};
    list["number"] = 5;
    list["html200"] = {{"url", server.url("/page.html")}};
    list["missing404"] = {{"url", server.url("/none.wav")}};
    list["zeroSamples"] = {{"url", server.url("/empty.wav")}};
    list["closedPort"] = {{"url", "http://127.0.0.1:" + std::to_string(HttpServer::closedPort()) + "/a.wav"}};
    // Only http and https are fetched, even when the other scheme would reach a real WAV.
    list["fileScheme"] = {{"url", "file://" + onDisk.getFullPathName().toStdString()}};
    list["dataScheme"] = {{"url", "data:audio/wav;base64," + juce::Base64::toBase64(good.data(), good.size()).toStdString()}};
    // ftp is aimed at the test server's own port, which serves /good.wav over http, so only the
    // scheme check can reject it.
    list["ftpScheme"] = {{"url", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/good.wav"}};

    // Of the eleven entries, only ok produces a source.
    EXPECT_EQ(ids(parseSources(list, Sources {})), (std::vector<std::string> {"ok"}));
    // One hit each shows that the HTML page and the 404 were requested exactly once and refused
    // after fetching, not retried.
    EXPECT_EQ(server.hits("/page.html"), 1);
    EXPECT_EQ(server.hits("/none.wav"), 1);
    onDisk.deleteFile();
}

TEST(ParseSources, NullListAndUppercaseScheme)
{
    HttpServer server;
    server.route("/a.wav", wavResponse(wavBytes({ramp(100)})));
    // A JSON null list yields an empty set rather than an error.
    EXPECT_TRUE(parseSources(nullptr, Sources {}).sources.empty());
    auto url = server.url("/a.wav");
    // Replaces the first four characters, "http", with "HTTP" to show that the scheme check
    // ignores case.
    url.replace(0, 4, "HTTP");
    EXPECT_EQ(ids(parseSources(sourceList({{"a", url}}), Sources {})), (std::vector<std::string> {"a"}));
}

TEST(ParseSources, NonStringUrlFailsTheCall)
{
    try
    {
        auto list = sourceList({{"a", "http://127.0.0.1:1/a.wav"}});
        // Entry a is well formed; only b's numeric url is expected to make the call throw.
        list["b"] = {{"url", 3}};
        parseSources(list, Sources {});
        FAIL() << "no exception";
    }
    catch (const json::type_error& e)
    {
        // 302 is nlohmann::json's id for a type error raised when a value is read as the wrong
        // type, here a number read as a string.
        EXPECT_EQ(e.id, 302);
        EXPECT_NE(std::string(e.what()).find("type must be string, but is number"), std::string::npos);
    }
}

TEST(ParseSources, StalledServersFailAloneAndEveryOtherSourceArrives)
{
    // Every transfer runs at once: two servers that never answer cannot hold back five good
    // ones, and they fail after the stall limit with their ids known.
    HttpServer server;
    server.route("/stall.wav", stalled());
    server.route("/good.wav", wavResponse(wavBytes({ramp(100)})));
    auto list = sourceList({{"slow1", server.url("/stall.wav")}, {"slow2", server.url("/stall.wav")}});
    for (int i = 0; i < 5; ++i)
        list["good" + std::to_string(i)] = {{"url", server.url("/good.wav")}};

    // With shortWait the stalled pair fail after about a second instead of sitting through their
    // ten-minute silence.
    auto result = std::make_unique<Sources>(parseSources(list, Sources {}, shortWait()));
    EXPECT_EQ(ids(*result), (std::vector<std::string> {"good0", "good1", "good2", "good3", "good4"}));
    EXPECT_EQ(result->failed, (std::set<juce::String> {"slow1", "slow2"}));
    // Two hits means each stalled entry asked once, with no retry after the stall limit.
    EXPECT_EQ(server.hits("/stall.wav"), 2);
    result.reset(); // under ASan, a late write into the result would be reported here or later
}

TEST(ParseSources, ASlowButSteadyTransferHasNoOverallDeadline)
{
    // Longer in total than the stall limit, but never quiet for that long.
    HttpServer server;
    HttpResponse slow = wavResponse(wavBytes({ramp(600)}));
    // The body goes out in pieces of body.size() / 20 + 1 bytes every 100 ms. That makes at most
    // 20 pieces and about two seconds in all, yet no gap comes near the one-second stall limit.
    slow.trickleMs = 100;
    slow.trickleBytes = slow.body.size() / 20 + 1;
    server.route("/slow.wav", slow);
    const auto start = std::chrono::steady_clock::now();
    const auto set = parseSources(sourceList({{"s", server.url("/slow.wav")}}), Sources {}, shortWait());
    // Over 1.5 s shows that the transfer outlived the one-second stall limit without being cut
    // off.
    EXPECT_GT(secondsSince(start), 1.5);
    ASSERT_EQ(ids(set), (std::vector<std::string> {"s"}));
    EXPECT_EQ(loadSource(set, "s")->numFrames(), 600);
}

TEST(ParseSources, OnlyAComplete2xxBodyWithinTheSizeCapCounts)
{
    HttpServer server;
    const auto wav = wavBytes({ramp(400)}); // 844 bytes
    // The 404 and 500 replies carry a valid WAV body, so only the status rejects them.
    server.route("/404.wav", HttpResponse {404, "audio/wav", wav, 0, {}});
    server.route("/500.wav", HttpResponse {500, "audio/wav", wav, 0, {}});
    server.route("/good.wav", wavResponse(wav));
    // A redirect to an http url on the same server is followed; the one below, to a file url, is
    // not.
    server.route("/moved.wav", HttpResponse {302, "text/plain", "", 0, {{"Location", server.url("/good.wav")}}});
    server.route("/toFile.wav", HttpResponse {302, "text/plain", "", 0, {{"Location", "file:///etc/passwd"}}});
    // At 844 bytes for 400 frames, 1000 frames in the same layout come to 2044 bytes, over the
    // 1000-byte cap set below.
    server.route("/big.wav", wavResponse(wavBytes({ramp(1000)})));
    HttpResponse unannounced = wavResponse(wavBytes({ramp(1000)}));
    // Without an announced length, the cap has to be enforced while the body arrives.
    unannounced.sendLength = false;
    server.route("/bigNoLength.wav", unannounced);

    auto limits = shortWait();
    limits.maxBytes = 1000;
    const auto set = parseSources(sourceList({{"notFound", server.url("/404.wav")},
                                              {"serverError", server.url("/500.wav")},
                                              {"good", server.url("/good.wav")},
                                              {"redirected", server.url("/moved.wav")},
                                              {"toFile", server.url("/toFile.wav")},
                                              {"big", server.url("/big.wav")},
                                              {"bigNoLength", server.url("/bigNoLength.wav")}}),
                                  Sources {}, limits);
    // redirected counts because the body it was sent on to is a complete 2xx WAV within the cap;
    // the other five are reported in failed.
    EXPECT_EQ(ids(set), (std::vector<std::string> {"good", "redirected"}));
    EXPECT_EQ(set.failed,
              (std::set<juce::String> {"big", "bigNoLength", "notFound", "serverError", "toFile"}));
}

TEST(ParseSources, ThrowingWithDownloadsQueuedStopsThem)
{
    HttpServer server;
    server.route("/stall.wav", stalled());
    // Ids are indices here: 0 and 1 stall, 2 to 1001 have no url, and 1002 has an array url that
    // throws.
    auto list = json::array();
    for (int i = 0; i < 2; ++i)
        list.push_back({{"url", server.url("/stall.wav")}});
    // Entries without a url queue jobs that end at once: when the bad entry throws, the pool
    // holds starting downloads and a long queue. Running stalled ones are covered above.
    for (int i = 0; i < 1000; ++i)
        list.push_back(json::object());
    list.push_back({{"url", json::array()}});

    // The type error must still come out of parseSources while those downloads are running or
    // queued.
    EXPECT_THROW(parseSources(list, Sources {}, shortWait()), json::type_error);
}

TEST(ParseSources, BodiesWithUnknownOrOverstatedSizesKeepTheFramesPresent)
{
    // Headers written to a pipe claim more than arrives, or nothing at all: the frames that
    // are there count. 64-bit float is decoded too.
    std::string riffTooLong = riffWith(fmtChunk(1, 2, 16) + dataChunk(400, 400));
    // Overwrites the RIFF size, bytes 4 to 7 little-endian, with 0x7fffffff, about 2 GB, while
    // only 400 data bytes follow.
    riffTooLong[4] = '\xff', riffTooLong[5] = '\xff', riffTooLong[6] = '\xff', riffTooLong[7] = '\x7f';
    std::string extensible64 = "fmt ";
    // A 40-byte fmt chunk: the 16 common bytes, a 2-byte extension size of 22, then 22 bytes made
    // of valid bits, mask and a 16-byte block (16 + 2 + 22 = 40).
    putU32(extensible64, 40);
    putU16(extensible64, 0xfffe);
    putU16(extensible64, 1);
    putU32(extensible64, 48000);
    putU32(extensible64, 48000 * 8);
    putU16(extensible64, 8);
    putU16(extensible64, 64);
    putU16(extensible64, 22);
    putU16(extensible64, 64);
    putU32(extensible64, 4);
    extensible64 += std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    // Expected frames are the present bytes divided by the block size: 400 / 4 = 100 for 16-bit
    // stereo, 400 / 8 = 50 for 64-bit mono, and 400 / 2 = 200 for 16-bit mono when the data size
    // reads 0.
    const std::vector<std::tuple<const char*, std::string, int>> cases = {
        {"data claims 1 GB", riffWith(fmtChunk(1, 2, 16) + dataChunk(0x40000000u, 400)), 100},
        {"riff claims 2 GB", riffTooLong, 100},
        {"64-bit float", riffWith(fmtChunk(3, 1, 64) + dataChunk(400, 400)), 50},
        {"extensible 64-bit float", riffWith(extensible64 + dataChunk(400, 400)), 50},
        {"data size 0", riffWith(fmtChunk(1, 1, 16) + dataChunk(0, 400)), 200},
    };
    HttpServer server;
    auto list = json::object();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto path = "/s" + std::to_string(i) + ".wav";
        server.route(path, wavResponse(std::get<1>(cases[i])));
        // Each case gets its own route, and its description doubles as its id.
        list[std::get<0>(cases[i])] = {{"url", server.url(path)}};
    }
    const auto set = parseSources(list, Sources {});
    for (const auto& [what, body, frames] : cases)
    {
        const auto clip = loadSource(set, what);
        ASSERT_TRUE(clip) << what;
        EXPECT_EQ(clip->numFrames(), frames) << what;
    }
}

TEST(ParseSources, HostileWavBodiesAreRejectedCheaply)
{
    // 400 filler bytes placed after the oversized LIST chunk.
    const std::string samples(400, '\x02');
    struct Case
    {
        const char* what;
        std::string body;
    };
    // Each body is otherwise well formed, so the named defect alone must cause rejection. The huge
    // fmt chunk claims 0x00010000, that is 65536 bytes, and supplies all of them.
    const std::vector<Case> cases = {
        {"4000 channels", riffWith(fmtChunk(1, 4000, 16) + dataChunk(400, 400))},
        {"no channels", riffWith(fmtChunk(1, 0, 16) + dataChunk(400, 400))},
        {"12-bit", riffWith(fmtChunk(1, 1, 12) + dataChunk(400, 400))},
        {"24-bit float", riffWith(fmtChunk(3, 1, 24) + dataChunk(400, 400))},
        {"unknown tag", riffWith(fmtChunk(2, 1, 16) + dataChunk(400, 400))},
        {"zero rate", riffWith(fmtChunk(1, 1, 16, 0) + dataChunk(400, 400))},
        {"chunk past end", riffWith(fmtChunk(1, 1, 16) + "LIST" + std::string("\xff\xff\xff\x0f", 4) + samples)},
        {"data before fmt", riffWith(dataChunk(400, 400) + fmtChunk(1, 1, 16))},
        {"huge fmt chunk", riffWith("fmt " + std::string("\x00\x00\x01\x00", 4) + std::string(65536, '\x01'))},
        {"truncated header", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16)},
    };

    HttpServer server;
    auto list = json::object();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto path = "/h" + std::to_string(i) + ".wav";
        server.route(path, wavResponse(cases[i].body));
        list[cases[i].what] = {{"url", server.url(path)}};
    }
    const auto set = parseSources(list, Sources {});
    EXPECT_TRUE(ids(set).empty());
    // Every hostile body downloads but fails to parse, so each one is reported in failed rather
    // than silently dropped.
    EXPECT_EQ(set.failed.size(), cases.size());
}

TEST(ParseSources, MetadataChunksNeverReachTheReader)
{
    // A cue chunk announcing two billion cue points would keep JUCE's reader busy for ages;
    // the samples themselves are fine and must still come through.
    std::string cue = "cue ";
    // The cue chunk claims 4 bytes and holds only a point count of 0x7fffffff, about two billion,
    // with no points following.
    putU32(cue, 4);
    putU32(cue, 0x7fffffff);
    const auto normal = wavBytes({ramp(500)});
    // Splices the cue chunk between the 24 bytes taken from offset 12 of the normal file and
    // everything from offset 36 on, then wraps the result in a fresh RIFF header.
    const auto body = riffWith(normal.substr(12, 24) + cue + normal.substr(36));

    HttpServer server;
    server.route("/cue.wav", wavResponse(body));
    const auto set = parseSources(sourceList({{"c", server.url("/cue.wav")}}), Sources {});
    ASSERT_EQ(ids(set), (std::vector<std::string> {"c"}));
    // All 500 frames still arrive despite the cue chunk's claim.
    EXPECT_EQ(loadSource(set, "c")->numFrames(), 500);
}

TEST(LoadSource, UnknownIdIsNothingAndAnUnreadableFileIsEmpty)
{
    HttpServer server;
    auto set = downloadSources(server, {{"a", {ramp(100)}}});
    // An id absent from the set yields no clip at all.
    EXPECT_FALSE(loadSource(set, "b"));

    // Deleting the file leaves the record in place, so loadSource still returns a clip, but one
    // with no channels or frames.
    set.sources.at("a")->file.getFile().deleteFile();
    const auto clip = loadSource(set, "a");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->numChannels(), 0);
    EXPECT_EQ(clip->numFrames(), 0);
}

TEST(WriteWav, MonoComesBackAsMono24BitAtItsRateAndClipped)
{
    TempFolder dir;
    juce::AudioBuffer<float> mono(1, 4);
    mono.setSample(0, 0, 0.5f);
    mono.setSample(0, 1, -0.25f);
    mono.setSample(0, 2, 1.5f);
    mono.setSample(0, 3, -3.0f);
    // The sub folder does not exist yet, so writeWav24 has to create it.
    const auto target = (dir / "sub").getChildFile("m.wav");
    ASSERT_TRUE(writeWav24(target, 22050, mono));

    const auto back = readWav(target);
    EXPECT_EQ(back.bitsPerSample, 24);
    EXPECT_EQ(back.sampleRate, 22050.0);
    ASSERT_EQ(back.numChannels(), 1);
    EXPECT_NEAR(back.sample(0, 0), 0.5f, 1e-6);
    EXPECT_NEAR(back.sample(0, 1), -0.25f, 1e-6);
    // 1.5 and -3.0 come back clipped to full scale, 1 and -1, rather than wrapped.
    EXPECT_NEAR(back.sample(0, 2), 1.0f, 1e-6);
    EXPECT_NEAR(back.sample(0, 3), -1.0f, 1e-6);
    // Exactly one entry in sub shows that the write left nothing besides the file.
    EXPECT_EQ(dir.folder.getChildFile("sub").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(WriteWav, RatesBeyondWhatAHeaderHoldsSaturate)
{
    // Stereo 24-bit: 6 bytes a frame, and the bytes per second must fit an int as well.
    const double top = std::numeric_limits<int>::max() / 6;
    // An overflowing rate, an infinite one and a merely too large 4e9 must all saturate to the
    // same value.
    for (const double rate : {1e300, std::numeric_limits<double>::infinity(), 4e9})
    {
        TempFolder dir;
        // Two channels, so each 24-bit frame takes the 6 bytes the cap is computed from.
        juce::AudioBuffer<float> silence(2, 8);
        silence.clear();
        ASSERT_TRUE(writeWav24(dir / "r.wav", rate, silence)) << rate;
        const auto back = readWav(dir / "r.wav");
        EXPECT_EQ(back.sampleRate, top) << rate;
        EXPECT_EQ(back.numFrames(), 8) << rate;
    }
}
