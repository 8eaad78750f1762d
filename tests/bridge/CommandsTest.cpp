// The export commands on an export session: payload reads, keys, events and files, with sources
// fetched from a real loopback server into a real download folder.
#include "audio/Preferences.h"
#include "bridge/ExportCommands.h"
#include "bridge/FolderChoice.h"
#include "bridge/HostInfo.h"
#include "tests/support/HttpServer.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace QB;
using nlohmann::json;

namespace
{
// Serves the given channels as a WAV response with status 200; the two trailing fields are left at
// 0 and empty.
QB::Test::HttpResponse wav(const std::vector<std::vector<float>>& channels)
{
    return { 200, "audio/wav", QB::Test::wavBytes(channels), 0, {} };
}

// A track as the export payload describes it, with volume 1 and one region that plays the given
// source from time 10 for 300 with no offset. The expected file names are built from order,
// musician and instrument: order 0, "Ana", "Bass" becomes Demo_Track_1_Ana_Bass_...
json track(const std::string& name, int order, const std::string& musician, const std::string& instrument,
           const std::string& source)
{
    return { { "name", name }, { "volume", 1 }, { "trackOrder", order }, { "musicianName", musician },
             { "instrument", instrument },
             { "regions", json::array({ { { "source", source }, { "start_time", 10 }, { "length", 300 },
                                          { "offset", 0 }, { "name", "r" } } }) } };
}

// A 48 kHz project named Demo with two tracks: Ana on Bass reading source a, and a track with no
// musician on Keys reading b. The empty musician is why the second expected file name has no
// musician part.
const json project = {
    { "project", { { "sample_rate", 48000 }, { "length", 1000 }, { "name", "Demo" } } },
    { "tracks", json::array({ track("Take 1", 0, "Ana", "Bass", "a"), track("Take 2", 1, "", "Keys", "b") }) },
};

// Keeps only file names, in the list's order, so recorded lists can be compared with plain
// strings.
std::vector<std::string> names(const Audio::FileList& files)
{
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.getFileName().toStdString());
    return out;
}
} // namespace

// Each test gets a loopback server with a mono ramp at /a.wav and a stereo one at /b.wav, and a
// download folder that TearDown deletes with everything under it.
class BridgeCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.route("/a.wav", wav({ QB::Test::ramp(500) }));
        server.route("/b.wav", wav({ QB::Test::ramp(500), QB::Test::ramp(500, 7) }));
        // Set before any command runs: every expected export path in these tests is relative to
        // this folder.
        Audio::Preferences::getInstance()->setPath(downloads);
    }

    void TearDown() override { downloads.deleteRecursively(); }

    // The page the commands report to: every event it is sent, in order.
    GUI::Commands::CallingPage page()
    {
        // The lock lets events arrive from threads other than the test's own while sent() reads
        // them.
        return { [this](const juce::String& name, const json& data)
                 {
                     const std::lock_guard<std::mutex> hold(eventsLock);
                     events.push_back({ name.toStdString(), data });
                 } };
    }
    // Copies, under the lock, the data of every event with that name, in the order the events were
    // sent.
    std::vector<json> sent(const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(eventsLock);
        std::vector<json> out;
        for (const auto& [n, data] : events)
            if (n == name)
                out.push_back(data);
        return out;
    }
    // Counting before and after keeps earlier events from the same test from being taken for this
    // call's answer. With no event at all it returns null json, on which the callers' .at() throws
    // and fails the test.
    json prepareFile(const json& payload)
    {
        const auto before = sent("onFilePrepared").size();
        GUI::Commands::prepareFile(session, payload, page());
        const auto after = sent("onFilePrepared");
        EXPECT_EQ(after.size(), before + 1);
        return after.empty() ? json() : after.back();
    }
    std::vector<std::string> recorded(const std::string& key) { return names(session.recorded(key)); }
    // The sources payload for exportProject: keys a and b, each with the loopback URL it is served
    // at.
    json sources() const { return { { "a", { { "url", server.url("/a.wav") } } }, { "b", { { "url", server.url("/b.wav") } } } }; }

    // Every file under the download folder, relative to it.
    std::set<std::string> filesOnDisk() const
    {
        std::set<std::string> out;
        // Lists files only, recursively, so an empty project folder left behind would not show
        // here; the cancel test checks the folder itself.
        for (const auto& f : downloads.findChildFiles(juce::File::findFiles, true))
            out.insert(f.getRelativePathFrom(downloads).toStdString());
        return out;
    }

    QB::Test::HttpServer server;
    // createTempFile names a fresh path in the temporary folder without creating it.
    juce::File downloads = juce::File::createTempFile("downloads");
    // One session for all commands of a test: exportProject fills its source cache, and
    // prepareFile and exportRegion record their file lists in it.
    Audio::ExportSession session;
    std::mutex eventsLock;
    std::vector<std::pair<std::string, json>> events;
};

// The same fixed vendor object comes back whatever is passed: null, a string or unrelated keys.
TEST_F(BridgeCommands, HostInfoIgnoresThePayload)
{
    for (const auto& payload : { json(), json("x"), json { { "vendor", 1 }, { "a", { 1, 2 } } } })
        EXPECT_EQ(GUI::Commands::getHostInfo(payload), (json { { "vendor", "Quibbet" } }));
}

// Each bad payload must throw a json::exception before it has any effect. The recorded list, the
// files on disk, the events and the server hits are compared with what one good prepareFile left.
TEST_F(BridgeCommands, FailedReadsThrowAtTheFirstBadKeyAndChangeNothing)
{
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());
    prepareFile({ { "type", "musicians" }, { "exportData", project }, { "format", "wav" } });
    const auto recordedBefore = recorded("musicians");
    const auto diskBefore = filesOnDisk();
    // One file per track from the musicians export.
    ASSERT_EQ(diskBefore.size(), 2u);
    const auto eventsBefore = events.size();

    // A project whose own sources would be downloaded if it were built.
    server.route("/c.wav", wav({ QB::Test::ramp(10) }));
    auto downloading = project;
    downloading["sources"] = { { "c", { { "url", server.url("/c.wav") } } } };

    using Run = std::function<void(const json&)>;
    const Run prepareFile = [this](const json& p) { GUI::Commands::prepareFile(session, p, page()); };
    const Run exportFile = [](const json& p) { GUI::Commands::readExportFileKey(p); };
    const Run exportRegion = [this](const json& p) { GUI::Commands::exportRegion(session, p, page()); };
    const Run exportProject = [this](const json& p) { GUI::Commands::exportProject(session, p, page()); };

    // The error id tells which read failed: 403 missing key, 302 wrong type, 304/305 not an object.
    const struct { const char* what; Run run; json payload; int error; } cases[] = {
        { "prepareFile, null payload", prepareFile, nullptr, 304 },
        { "prepareFile, text payload", prepareFile, "{\"type\": \"mix\"}", 304 },
        { "prepareFile, no type", prepareFile, { { "exportData", project }, { "format", "wav" } }, 403 },
        { "prepareFile, type before project", prepareFile, { { "type", 5 }, { "exportData", downloading } }, 302 },
        { "prepareFile, no project", prepareFile, { { "type", "mix" }, { "format", "wav" } }, 403 },
        { "prepareFile, project before format", prepareFile, { { "type", "mix" }, { "exportData", "x" }, { "format", 5 } }, 305 },
        { "prepareFile, no format", prepareFile, { { "type", "mix" }, { "exportData", project } }, 403 },
        { "prepareFile, numeric format", prepareFile, { { "type", "mix" }, { "exportData", project }, { "format", 3 } }, 302 },
        { "prepareFile, track without id", prepareFile, { { "type", "track" }, { "exportData", project }, { "format", "wav" } }, 403 },
        { "prepareFile, null id", prepareFile, { { "type", "track" }, { "exportData", project }, { "format", "wav" }, { "id", nullptr } }, 302 },
        { "exportFile, numeric id", exportFile, { { "id", 7 }, { "type", "mix" } }, 302 },
        { "exportFile, no type", exportFile, { { "id", "7" } }, 403 },
        { "exportFile, id read first", exportFile, { { "type", 7 } }, 403 },
        { "exportFile, null payload", exportFile, nullptr, 304 },
        { "exportRegion, no project", exportRegion, { { "regionId", "a" }, { "trackId", "0" } }, 403 },
        { "exportRegion, numeric region", exportRegion, { { "exportData", project }, { "regionId", 1 }, { "trackId", "0" } }, 302 },
        { "exportRegion, no track", exportRegion, { { "exportData", project }, { "regionId", "a" } }, 403 },
        { "exportProject, text payload", exportProject, "sources", 304 },
        { "exportProject, array payload", exportProject, json::array({ 1 }), 304 },
        { "exportProject, numeric url", exportProject, { { "sources", { { "x", { { "url", 5 } } } } } }, 302 },
    };
    // A run that returns at all fails its case. A throw must carry the expected id, and either way
    // nothing observable may have changed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            c.run(c.payload);
            ADD_FAILURE() << "no error";
        }
        catch (const json::exception& e)
        {
            EXPECT_EQ(e.id, c.error) << e.what();
        }
        EXPECT_EQ(recorded("musicians"), recordedBefore);
        EXPECT_EQ(filesOnDisk(), diskBefore);
        EXPECT_EQ(events.size(), eventsBefore); // no progress, no outcome
    }
    // No case got as far as fetching the project's own sources.
    EXPECT_EQ(server.hits("/c.wav"), 0);
    // The cache is as it was: both sources still in, none fetched again.
    EXPECT_EQ(BridgeCommands::prepareFile({ { "type", "mix" }, { "exportData", project }, { "format", "wav" } }).at("status"), "ready");
    EXPECT_EQ(server.hits("/a.wav"), 1);
}

// Each type records its files under its own key and answers with one event carrying the type, the
// id and status ready.
TEST_F(BridgeCommands, PrepareFileRecordsUnderItsKeyAndReportsReady)
{
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());

    // Cases run in order against one folder, so names repeat. The track export of id 1 writes a
    // name the musicians case already wrote and gets " (1)". "Track" with a capital is not taken
    // as a track: it renders the mix, and gets " (1)" because Demo_Mix.wav exists by then. Id 9
    // matches no track and records nothing.
    const struct { json extra; const char* key; const char* eventId; std::vector<std::string> files; } cases[] = {
        // "id" is read only for a track: here it may be anything.
        { { { "type", "musicians" }, { "id", 5 } }, "musicians", "", { "Demo_Track_1_Ana_Bass_Full.wav", "Demo_Track_2_Keys_Full.wav" } },
        { { { "type", "takes" } }, "takes", "", { "Demo_Track_1_Ana_Bass_Take 1.wav", "Demo_Track_2_Keys_Take 2.wav" } },
        { { { "type", "track" }, { "id", "1" } }, "1", "1", { "Demo_Track_2_Keys_Full (1).wav" } },
        { { { "type", "track" }, { "id", "9" } }, "9", "9", {} },
        { { { "type", "mix" }, { "format", "mp3" } }, "mix", "", { "Demo_Mix.wav" } },
        { { { "type", "Track" }, { "id", "1" } }, "Track", "", { "Demo_Mix (1).wav" } },
    };
    for (const auto& c : cases)
    {
        auto payload = json { { "exportData", project }, { "format", "wav" } };
        // update overrides the defaults, so the mix case's mp3 replaces wav, yet a .wav file is
        // still written.
        payload.update(c.extra);
        SCOPED_TRACE(payload["type"].dump());

        const auto event = prepareFile(payload);

        // The id is echoed only for a track export; the others report an empty id even when the
        // payload carries one, as in the musicians case with id 5.
        EXPECT_EQ(event, (json { { "type", payload["type"] }, { "id", c.eventId }, { "status", "ready" } }));
        EXPECT_EQ(recorded(c.key), c.files);
        // Every recorded file exists and sits in a folder named after the project, directly under
        // the download folder.
        for (const auto& f : session.recorded(c.key))
            EXPECT_TRUE(f.existsAsFile() && f.getParentDirectory() == downloads.getChildFile("Demo")) << f.getFullPathName();
    }

    // A track export with an empty id renders nothing and touches no list.
    const auto before = filesOnDisk();
    const auto event = prepareFile({ { "type", "track" }, { "id", "" }, { "exportData", project }, { "format", "wav" } });
    EXPECT_EQ(event, (json { { "type", "track" }, { "id", "" }, { "status", "ready" } }));
    EXPECT_EQ(filesOnDisk(), before);
    EXPECT_TRUE(recorded("").empty());
}

// The same sources given twice are fetched once. Emptying the cache makes prepareFile report both
// sources missing, and each refill fetches again: 1 + 2 = 3 hits on /a.wav.
TEST_F(BridgeCommands, ExportProjectReplacesTheCacheAndReusesUnchangedSources)
{
    const json mix = { { "type", "mix" }, { "exportData", project }, { "format", "wav" } };
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());
    EXPECT_EQ(server.hits("/a.wav"), 1); // reused: nothing downloaded again
    EXPECT_EQ(prepareFile(mix).at("status"), "ready");

    // A null payload, or one without "sources", empties the cache.
    for (const auto& emptying : { json(), json { { "other", 1 } } })
    {
        GUI::Commands::exportProject(session, emptying, page());
        // missing lists the project's source keys that are not in the cache, here a and b in that
        // order.
        EXPECT_EQ(prepareFile(mix).at("missing"), json::array({ "a", "b" })) << emptying.dump();
        GUI::Commands::exportProject(session, { { "sources", sources() } }, page());
    }
    EXPECT_EQ(server.hits("/a.wav"), 3);
}

// The type is the key only for the exact lowercase names musicians, takes and mix; any other type,
// including track and MIX, gives the id.
TEST_F(BridgeCommands, ExportFileDragsTheTypeForKnownExportsElseTheId)
{
    const struct { const char* type; const char* id; const char* key; } cases[] = {
        { "musicians", "x", "musicians" }, { "takes", "x", "takes" }, { "mix", "x", "mix" },
        { "track", "7", "7" },             { "drums", "d", "d" },     { "MIX", "m", "m" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GUI::Commands::readExportFileKey({ { "id", c.id }, { "type", c.type } }), c.key) << c.type;
}

// exportRegion returns the region id, which is also the key its one file is recorded under. Track
// 0 is the first track, so its take file is written.
TEST_F(BridgeCommands, ExportRegionRecordsUnderTheRegionIdForTheDrag)
{
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());

    EXPECT_EQ(GUI::Commands::exportRegion(session, { { "exportData", project }, { "regionId", "a" }, { "trackId", "0" } }, page()), "a");
    const auto paths = GUI::Commands::recordedPaths(session, "a");
    ASSERT_EQ(paths.size(), 1);
    EXPECT_EQ(paths[0], downloads.getChildFile("Demo/Demo_Track_1_Ana_Bass_Take 1.wav").getFullPathName());
    EXPECT_TRUE(juce::File(paths[0]).existsAsFile());

    // An unknown track empties the list: nothing to drag.
    EXPECT_EQ(GUI::Commands::exportRegion(session, { { "exportData", project }, { "regionId", "a" }, { "trackId", "7" } }, page()), "a");
    EXPECT_TRUE(GUI::Commands::recordedPaths(session, "a").isEmpty());
    // A key never recorded gives an empty list, not an error.
    EXPECT_TRUE(GUI::Commands::recordedPaths(session, "never written").isEmpty());
}

// The path comes back unchanged in the event, non-ASCII letter and quotes included; the folder
// need not exist.
TEST_F(BridgeCommands, FolderEventCarriesTheDownloadFolder)
{
    const auto folder = downloads.getChildFile(juce::String::fromUTF8("M\xc3\xbcsik \"x\""));
    Audio::Preferences::getInstance()->setPath(folder);
    EXPECT_EQ(GUI::Commands::downloadFolderEvent(), (json { { "path", folder.getFullPathName().toStdString() } }));
}

TEST_F(BridgeCommands, ProgressComesAtMostTenTimesASecondAndEndsAtTheTotal)
{
    // Long enough to take a few tenths of a second; the events are timed as they are sent.
    auto longProject = project;
    // 120 seconds of 48 kHz frames. The mix has two channels, so the total checked at the end is 2
    // * 5760000 = 11520000 samples.
    longProject["project"]["length"] = 48000 * 120;
    std::vector<std::pair<std::chrono::steady_clock::time_point, json>> sent;
    std::mutex sentLock;
    GUI::Commands::CallingPage timed;
    timed.send = [&](const juce::String& name, const json& event)
    {
        const std::lock_guard<std::mutex> hold(sentLock);
        // Progress events are kept as sent; any other event is wrapped under "outcome", so the
        // final onFilePrepared can be told apart.
        sent.emplace_back(std::chrono::steady_clock::now(), name == "onExportProgress" ? event : json { { "outcome", event } });
    };
    GUI::Commands::exportProject(session, { { "sources", sources() } }, timed);
    ASSERT_FALSE(sent.empty());
    // Fetching the sources reports progress of its own; the last such event has type sources.
    EXPECT_EQ(sent.back().second.at("type"), "sources");
    // Cleared so that only prepareFile's events are checked.
    sent.clear();
    GUI::Commands::prepareFile(session, { { "type", "mix" }, { "exportData", longProject }, { "format", "wav" } }, timed);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back().second.at("outcome").at("status"), "ready");
    // Dropping the outcome leaves only progress events for the timing checks.
    sent.pop_back();

    for (size_t i = 1; i < sent.size(); ++i)
    {
        // Consecutive progress events come at least 100 ms apart, and done never goes back.
        EXPECT_GE(sent[i].first - sent[i - 1].first, std::chrono::milliseconds(100)) << i;
        EXPECT_GE(sent[i].second.at("done"), sent[i - 1].second.at("done")) << i;
    }
    const auto& last = sent.back().second;
    // The last progress is for the mix, with an empty id and done equal to total.
    EXPECT_EQ(last, (json { { "id", "" }, { "type", "mix" }, { "done", last.at("total") }, { "total", last.at("total") } }));
    EXPECT_EQ(last.at("total").get<int64_t>(), int64_t { 2 } * 48000 * 120); // every sample of the mix
}

// Covers a cancel from another thread during writing and a page no longer shown. Both must report
// cancelled, leave no project folder and leave a later export unaffected.
TEST_F(BridgeCommands, ACancelledOrUnwantedExportIsReportedCancelledAndLeavesNothing)
{
    GUI::Commands::exportProject(session, { { "sources", sources() } }, page());
    auto longProject = project;
    // Ten minutes, so writing is still under way when the cancel arrives.
    longProject["project"]["length"] = 48000 * 600;
    const json musicians = { { "type", "musicians" }, { "exportData", longProject }, { "format", "wav" } };
    const auto projectFolder = downloads.getChildFile("Demo");

    // Cancelled by the page once writing has begun (as "cancelExport" does, from another thread).
    std::atomic<bool> cancelled { false };
    std::thread canceller;
    GUI::Commands::CallingPage cancelling = page();
    // Wraps the recording send. The first musicians progress with done above zero starts one
    // thread that cancels the session, and exchange lets only one such thread start.
    cancelling.send = [&, record = cancelling.send](const juce::String& name, const json& data)
    {
        record(name, data);
        if (name == "onExportProgress" && data.at("type") == "musicians" && data.at("done") > 0 && ! cancelled.exchange(true))
            canceller = std::thread([&] { EXPECT_TRUE(session.cancel()); });
    };
    GUI::Commands::prepareFile(session, musicians, cancelling);
    // Joined after prepareFile returns, so the canceller's own expectation has run before the
    // checks below.
    canceller.join();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(sent("onFilePrepared").back(), (json { { "type", "musicians" }, { "id", "" }, { "status", "cancelled" } }));
    EXPECT_FALSE(projectFolder.exists()); // no file, no temporary, not even the folder
    EXPECT_TRUE(recorded("musicians").empty());
    for (const auto& progress : sent("onExportProgress"))
        EXPECT_TRUE(progress.at("type") != "musicians" || progress.at("done") < progress.at("total"))
            << progress.dump(); // no "finished" progress either
    // With no export running, cancel returns false.
    EXPECT_FALSE(session.cancel()); // nothing runs now

    // The page that asked has gone before the export got under way: it does not run.
    GUI::Commands::CallingPage gone = page();
    // shown returning false stands for a page that has gone; prepareFile then reports cancelled
    // without writing anything.
    gone.shown = [] { return false; };
    GUI::Commands::prepareFile(session, musicians, gone);
    EXPECT_EQ(sent("onFilePrepared").back().at("status"), "cancelled");
    EXPECT_FALSE(projectFolder.exists());

    // Only that export: the next one runs as usual.
    EXPECT_EQ(prepareFile({ { "type", "mix" }, { "exportData", project }, { "format", "wav" } }).at("status"), "ready");
}
