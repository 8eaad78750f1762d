/*
 * Checks the export commands end to end: each test serves sources from a local HTTP server, reads
 * them into a cache and builds projects from JSON. It exports them with prepareByType,
 * exportRegion or an ExportSession into a temporary download folder. It then reads the written WAV
 * files back to check their names, folder, format and samples, and the per-type lists kept in
 * PreparedFiles. Covered are naming (key order, collision suffixes, byte limits, hostile names)
 * and byte-for-byte agreement with a plain reference render. Also covered are failures, which must
 * leave no file under the export name and an empty list.
 */
#include "Helpers.h"

#include "audio/ExportSession.h"

#include <csignal>
#include <sys/resource.h>

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

// A served source set and a download folder, the state the bridge keeps between commands.
struct ExportFixture : ::testing::Test
{
    // Each test gets its own server and temporary download folder, so hit counts and file names
    // start fresh.
    HttpServer server;
    TempFolder downloads;
    Sources cache;
    // Kept across calls within one test: each prepare replaces the list under its key, which the
    // repeat and single-track tests rely on.
    PreparedFiles prepared;

    // Kept as plain sample vectors so tests can compare written samples with the values the
    // sources were built from.
    std::vector<float> a = ramp(2000, 2000, 0.5f);
    std::vector<float> b = ramp(2000, 500, 0.25f);

    // "sa" is stereo with a on channel 0 and b on channel 1, and "sb" is mono b; both are served
    // by the fixture's server and read into the cache before any test body runs.
    void SetUp() override { cache = downloadSources(server, {{"sa", {a, b}}, {"sb", {b}}}); }

    // Tests compare against this rather than building paths by hand; for the default project name
    // it is downloads/Demo.
    juce::File folderFor(const Project& p) const { return exportFolder(downloads.folder, p); }

    ExportResult prepare(const std::string& type, const Project& p, const std::string& id = "")
    {
        return prepareByType(type, id, p, cache, folderFor(p), prepared);
    }
};

// The second argument sets the number in file names (2 gives Track_3), so the order by key differs
// from the numbering; Take 3 has no regions and stays silent.
json threeTracks()
{
    return json::array({trackJson("Take 1", 2, json::array({regionJson("sa", 0, 1000, 0)}), "Ana", "Bass"),
                        trackJson("Take 2", 0, json::array({regionJson("sb", 100, 500, 10)}), "Ben"),
                        trackJson("Take 3", 1, json::array(), "", "Keys", 0.5)});
}

} // namespace

TEST_F(ExportFixture, MusiciansWritesOneFullFilePerTrackInTrackMapOrder)
{
    const auto p = parseProject(projectJson(threeTracks(), 1500));
    ASSERT_TRUE(prepare("musicians", p));

    const auto& files = prepared["musicians"];
    // Files follow the tracks' keys (Take 1, 2, 3), not their numbers, which is why Track_3 comes
    // first.
    EXPECT_EQ(names(files), (std::vector<std::string> {"Demo_Track_3_Ana_Bass_Full.wav", "Demo_Track_1_Ben_Full.wav",
                                                       "Demo_Track_2_Keys_Full.wav"}));
    for (const auto& f : files)
    {
        EXPECT_EQ(f.getParentDirectory(), downloads / "Demo");
        const auto clip = readWav(f);
        EXPECT_EQ(clip.bitsPerSample, 24);
        EXPECT_EQ(clip.sampleRate, 48000.0);
        EXPECT_EQ(clip.numChannels(), 2);
        EXPECT_EQ(clip.numFrames(), 1500);
    }
    const auto ben = readWav(files[1]);
    // Ben's region starts at frame 100 with offset 10, so frame 100 of the file holds b[10].
    EXPECT_NEAR(ben.sample(0, 100), b[10], 1e-4);
    EXPECT_EQ(ben.sample(1, 100), 0.0f); // mono source: channel 1 stays silent
    // Keys has no regions, so its file is full length yet silent.
    EXPECT_EQ(readWav(files[2]).magnitude(0, 1500), 0.0f);
}

TEST_F(ExportFixture, TwelveTracksAreRecordedInKeyTextOrder)
{
    auto tracks = json::array();
    for (int i = 0; i < 12; ++i)
        tracks.push_back(trackJson("t", 11 - i, json::array(), "M" + std::to_string(i)));
    // Keys are the array indices as text, so sorting them puts 10 and 11 between 1 and 2.
    prepare("musicians", parseProject(projectJson(tracks, 10)));

    std::vector<std::string> musicians;
    // For "Demo_Track_12_M0_Full" this yields "0", the text after "_M" up to the next underscore.
    for (const auto& f : prepared["musicians"])
        musicians.push_back(f.getFileNameWithoutExtension().fromFirstOccurrenceOf("_M", false, false)
                                .upToFirstOccurrenceOf("_", false, false).toStdString());
    EXPECT_EQ(musicians, (std::vector<std::string> {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(ExportFixture, MixSumsEveryTrackIntoOneFileUnderTheExactType)
{
    const auto p = parseProject(projectJson(threeTracks(), 1500));
    // "MIX" and "Track" do not select the lowercase types; each of these four produces one mix,
    // recorded under the type exactly as passed.
    for (const std::string type : {"mix", "MIX", "Track", "drums"})
    {
        prepare(type, p);
        ASSERT_EQ(prepared[type].size(), 1u) << type;
    }
    EXPECT_EQ(prepared["mix"][0].getFileName(), "Demo_Mix.wav");
    // The second mix lands in the same project folder, so it takes the first collision name.
    EXPECT_EQ(prepared["MIX"][0].getFileName(), "Demo_Mix (1).wav");
    EXPECT_EQ(recordKey(requestFor("Track", "7", p)), "Track");

    const auto mix = readWav(prepared["mix"][0]);
    // At frame 150 Take 1's region gives a[150] on channel 0 and b[150] on channel 1; Take 2's
    // mono region, at 100 with offset 10, adds b[60] to channel 0 only.
    EXPECT_NEAR(mix.sample(0, 150), a[150] + b[60], 1e-4);
    EXPECT_NEAR(mix.sample(1, 150), b[150], 1e-4);
}

TEST_F(ExportFixture, RepeatingAnExportEmptiesTheListButKeepsTheOldFiles)
{
    const auto p = parseProject(projectJson(threeTracks(), 100));
    prepare("musicians", p);
    const auto first = prepared["musicians"];
    prepare("musicians", p);
    EXPECT_EQ(prepared["musicians"].size(), 3u);
    // The first run's names are still taken on disk, so the second run gets the (1) names while
    // its list holds only its own three files.
    EXPECT_EQ(prepared["musicians"][0].getFileName(), "Demo_Track_3_Ana_Bass_Full (1).wav");
    for (const auto& f : first)
        EXPECT_TRUE(f.existsAsFile());
}

TEST_F(ExportFixture, TakesOverlayTheCacheOnTheProjectsOwnSources)
{
    // The description carries "own" and "sa"; the cache's "sa" wins over the project's. The
    // session fetches the description's sources as a step of the takes export.
    server.route("/own.wav", wavResponse(wavBytes({std::vector<float>(2000, 0.125f)})));
    server.route("/other.wav", wavResponse(wavBytes({std::vector<float>(2000, -0.5f)})));
    auto d = projectJson(json::array({trackJson("Solo", 0, json::array({regionJson("own", 0, 100, 0)})),
                                      trackJson("Duo", 1, json::array({regionJson("sa", 0, 100, 0)}))}),
                         100);
    d["sources"] = sourceList({{"own", server.url("/own.wav")}, {"sa", server.url("/other.wav")}});
    const auto p = parseProject(d);
    EXPECT_EQ(server.hits("/own.wav"), 0); // reading the description fetches nothing

    ExportSession session;
    // The session's cache gets "sa" from the fixture server, whose data differs from the
    // description's /other.wav.
    ASSERT_TRUE(session.fillSources({{"sa", server.url("/sa.wav")}}));
    ASSERT_TRUE(session.prepare(requestFor("takes", "", p), downloads.folder));
    const auto takes = session.recorded("takes");
    EXPECT_EQ(names(takes), (std::vector<std::string> {"Demo_Track_1_Solo.wav", "Demo_Track_2_Duo.wav"}));
    EXPECT_NEAR(readWav(takes[0]).sample(0, 50), 0.125f, 1e-4);
    // a[50] rather than -0.5 shows that the cache's "sa" replaced the description's.
    EXPECT_NEAR(readWav(takes[1]).sample(0, 50), a[50], 1e-4);

    // The other kinds read the cache alone: "own" is not in it, nor fetched for them.
    const auto musicians = session.prepare(requestFor("musicians", "", p), downloads.folder);
    EXPECT_EQ(musicians.missing, (std::set<std::string> {"own"}));
    EXPECT_EQ(readWav(session.recorded("musicians")[0]).magnitude(0, 100), 0.0f);
    EXPECT_EQ(server.hits("/own.wav"), 1);
}

TEST_F(ExportFixture, SingleTrackByIdOrNothing)
{
    const auto p = parseProject(projectJson(threeTracks(), 100));
    prepared[""] = {downloads / "kept.wav"}; // a mix once recorded under the empty type

    ASSERT_TRUE(prepare("track", p, ""));
    EXPECT_EQ(prepared[""].size(), 1u); // an empty id touches no list
    EXPECT_EQ(prepared.count("musicians"), 0u);

    prepare("track", p, "1");
    // Id "1" is the key of the second track (Ben), whose number argument 0 names it Track_1.
    EXPECT_EQ(names(prepared["1"]), (std::vector<std::string> {"Demo_Track_1_Ben_Full.wav"}));

    prepared["9"] = {downloads / "old.wav"};
    prepare("track", p, "9");
    // An id with no track clears what was recorded under it.
    EXPECT_TRUE(prepared["9"].empty());
    EXPECT_EQ(draggedFileKey("track", "9"), "9");
    EXPECT_EQ(draggedFileKey("takes", "9"), "takes");
    EXPECT_EQ(draggedFileKey("drums", "9"), "9");
}

TEST_F(ExportFixture, RegionExportCutsTheFirstRegionWithALength)
{
    // The first region has length 0 and is passed over; the second, with offset 40 and length 300,
    // is the one cut, and the third is never reached.
    auto d = projectJson(json::array({trackJson("Take 2", 0,
                                                json::array({regionJson("x", 0, 0, 0), regionJson("x", 7, 300, 40),
                                                             regionJson("x", 0, 900, 0)}),
                                                "Ana", "Bass")}),
                         100, "SongName");
    const auto p = parseProject(d);
    FileList files = {downloads / "old.wav"};
    // The request's first field names the source read, here "sa", rather than the region's "x".
    ASSERT_TRUE(exportRegion({"sa", "0", p}, cache, folderFor(p), files));
    // The name ends with the take's name instead of _Full and uses the project name from the
    // description.
    EXPECT_EQ(names(files), (std::vector<std::string> {"SongName_Track_1_Ana_Bass_Take 2.wav"}));
    const auto clip = readWav(files[0]);
    ASSERT_EQ(clip.numFrames(), 300);
    EXPECT_NEAR(clip.sample(0, 0), a[40], 1e-4);
    // The cut reads 300 frames from offset 40, so its last frame is source frame 339; the region's
    // position 7 does not shift it.
    EXPECT_NEAR(clip.sample(1, 299), b[339], 1e-4);

    // No such track: the list is emptied and nothing is written.
    exportRegion({"sa", "5", p}, cache, folderFor(p), files);
    EXPECT_TRUE(files.empty());

    // No such source: nothing to write, so nothing is listed, and the source is named.
    const auto result = exportRegion({"missing", "0", p}, cache, folderFor(p), files);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(result.missing, (std::set<std::string> {"missing"}));
}

TEST_F(ExportFixture, AnExportBeyondTheFreeSpaceIsRefusedBeforeWriting)
{
    // 64 channels of 2^31 - 1 frames: about 412 GB, more than the disk holds.
    std::vector<std::vector<float>> wide(64, std::vector<float>(1, 0.1f));
    const auto wideCache = downloadSources(server, {{"wide", wide}});
    const auto p = parseProject(projectJson(json::array({trackJson("T", 0, json::array({regionJson("wide", 0, INT32_MAX, 0)}))})));
    FileList files;
    try
    {
        exportRegion({"wide", "0", p}, wideCache, folderFor(p), files);
        FAIL() << "no error";
    }
    catch (const ExportError& e)
    {
        EXPECT_NE(std::string(e.what()).find("free space"), std::string::npos) << e.what();
    }
    // Refused before even the project folder is made.
    EXPECT_FALSE(folderFor(p).exists());
}

TEST_F(ExportFixture, SourcesTheExportUsesButLacksAreNamed)
{
    HttpServer other;
    // A 200 answer that is HTML rather than WAV makes "bad" a failed source in withFailure.
    other.route("/html.wav", HttpResponse {200, "text/html", "<html></html>", 0, {}});
    const auto withFailure = parseSources(sourceList({{"sa", server.url("/sa.wav")}, {"bad", other.url("/html.wav")}}),
                                          cache);
    const auto p = parseProject(projectJson(
        json::array({trackJson("A", 0, json::array({regionJson("sa", 0, 10, 0), regionJson("bad", 0, 10, 0)})),
                     trackJson("B", 1, json::array({regionJson("absent", 0, 10, 0), regionJson("unused", 0, 0, 0)}))}),
        100));
    const auto mix = prepareByType("mix", "", p, withFailure, folderFor(p), prepared);
    EXPECT_TRUE(mix.written);
    // "unused" has length 0 and "sa" is present, so only the absent and the failed source are
    // named.
    EXPECT_EQ(mix.missing, (std::set<std::string> {"absent", "bad"}));
    // Track 0 reads only "sa" and "bad"; "absent" belongs to track 1.
    EXPECT_EQ(prepareByType("track", "0", p, withFailure, folderFor(p), prepared).missing, (std::set<std::string> {"bad"}));
    // With "bad" not in the cache at all, it is still named as missing.
    EXPECT_TRUE(prepareByType("track", "0", p, cache, folderFor(p), prepared).missing.count("bad"));

    FileList files;
    EXPECT_EQ(exportRegion({"bad", "0", p}, withFailure, folderFor(p), files).missing, (std::set<std::string> {"bad"}));
    EXPECT_TRUE(exportRegion({"sa", "0", p}, withFailure, folderFor(p), files).missing.empty());
}

TEST_F(ExportFixture, StreamedFilesHoldTheBytesOfAPlainWholeBufferRender)
{
    // Long enough for many blocks on several workers, with regions across block boundaries:
    // each file must be what JUCE's writer makes of the reference render.
    const auto longA = ramp(300000, 7001, 0.9f), longB = ramp(300000, 313, -0.7f);
    // "lb" at 65530 begins six frames before 65536, and track B starts at -500, so timeline frame
    // 0 reads its source frame 500; the offsets -9 and 777 and the gains 0.8 and 1.9 vary the
    // rest.
    const auto sources = downloadSources(server, {{"la", {longA, longB}}, {"lb", {longB}}});
    const auto p = parseProject(projectJson(
        json::array({trackJson("A", 0, json::array({regionJson("la", 1000, 250000, 3), regionJson("lb", 65530, 70000, -9),
                                                    regionJson("la", 131000, 100000, 777)}), "", "", 0.8),
                     trackJson("B", 1, json::array({regionJson("lb", -500, 200000, 0)}), "", "", 1.9)}),
        262150));
    ASSERT_TRUE(prepareByType("mix", "", p, sources, folderFor(p), prepared));
    ASSERT_TRUE(prepareByType("musicians", "", p, sources, folderFor(p), prepared));

    const auto onDisk = [](const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData(bytes);
        return bytes;
    };
    // The reference: the whole timeline summed plainly, written by JUCE's own writer.
    const auto audio = decodeAll(sources);
    size_t i = 0;
    // The musicians files come in p.tracks order, the same key order the naming tests show, so i
    // pairs each file with its own track.
    for (const auto& [key, track] : p.tracks)
        EXPECT_TRUE(onDisk(prepared["musicians"][i++]) == juceWav24(referenceRender(p, {&track}, audio), p.sampleRate))
            << key.toStdString();
    std::vector<const Track*> all;
    for (const auto& [key, track] : p.tracks)
        all.push_back(&track);
    EXPECT_TRUE(onDisk(prepared["mix"][0]) == juceWav24(referenceRender(p, all, audio), p.sampleRate));
}

TEST_F(ExportFixture, NegativeLengthWritesNothing)
{
    const auto p = parseProject(projectJson(threeTracks(), -100));
    // A negative length still counts as success, yet the mix list stays empty and no file appears
    // in the project folder.
    EXPECT_TRUE(prepare("mix", p));
    EXPECT_TRUE(prepared["mix"].empty());
    EXPECT_EQ(folderFor(p).getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST_F(ExportFixture, HostileNamesStayInsideTheProjectFolder)
{
    // Each is tried as the project name: separators, parent references, home shorthands, the empty
    // name, an embedded NUL (the length 5 keeps it) and a drive path; the track, musician and
    // instrument carry separators too.
    const std::vector<std::string> hostile = {"../../outside", "..", "/etc", "~", "~root/x", "a/../../b", "",
                                              std::string("nul\0l", 5), "C:\\temp\\x"};
    const auto outside = downloads.folder.getParentDirectory();
    const auto before = outside.findChildFiles(juce::File::findFilesAndDirectories, false);
    for (const auto& name : hostile)
    {
        auto d = projectJson(json::array({trackJson("../../take", 0, json::array({regionJson("sa", 0, 10, 0)}),
                                                    "../../m", "/i")}),
                             10, name);
        const auto p = parseProject(d);
        const auto folder = folderFor(p);
        // Whatever the name, its folder sits directly in the download folder.
        EXPECT_EQ(folder.getParentDirectory(), downloads.folder) << name;

        prepare("takes", p);
        prepare("mix", p);
        for (const auto* list : {&prepared["takes"], &prepared["mix"]})
            for (const auto& f : *list)
            {
                EXPECT_EQ(f.getParentDirectory(), folder) << name;
                EXPECT_TRUE(f.existsAsFile()) << f.getFullPathName();
            }
    }
    // Nothing appeared beside the download folder, and inside it only project folders.
    auto after = outside.findChildFiles(juce::File::findFilesAndDirectories, false);
    for (const auto& f : before)
        after.removeFirstMatchingValue(f);
    for (const auto& f : after)
        ADD_FAILURE() << "new beside the download folder: " << f.getFullPathName();
    // Searched recursively: every file must lie exactly one folder deep.
    for (const auto& f : downloads.folder.findChildFiles(juce::File::findFiles, true))
        EXPECT_EQ(f.getParentDirectory().getParentDirectory(), downloads.folder) << f.getFullPathName();
}

TEST_F(ExportFixture, AFailedWriteLeavesNoFileUnderTheExportName)
{
    const auto p = parseProject(projectJson(threeTracks(), 48000));
    // Cap the size of files this process may write, as a full disk would: writes fail, and
    // the signal that would otherwise end the process is ignored.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 4096 bytes is far below one musician file: 48000 frames of two 24-bit channels take 288000
    // bytes.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto result = prepare("musicians", p);
    // Restored before the checks so later writes in this process are not capped; SIGXFSZ stays
    // ignored.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(result.written);
    EXPECT_NE(result.message.find("Could not write"), std::string::npos) << result.message;
    EXPECT_TRUE(prepared["musicians"].empty()); // nothing unwritten is offered to the drag
    EXPECT_EQ(folderFor(p).getNumberOfChildFiles(juce::File::findFiles), 0); // no temporary left either
}

TEST_F(ExportFixture, TracksWithTheSameNameInOneExportGetCollisionNames)
{
    // Written together, yet named as if one after the other.
    const auto p = parseProject(projectJson(json::array({trackJson("T", 0, json::array({regionJson("sa", 0, 10, 0)}), "Ana"),
                                                         trackJson("T", 0, json::array({regionJson("sb", 0, 10, 0)}), "Ana"),
                                                         trackJson("T", 0, json::array(), "Ana")}),
                                            100));
    ASSERT_TRUE(prepare("musicians", p));
    // All three are Track_1 with musician Ana, so the second and third in key order take (1) and
    // (2).
    EXPECT_EQ(names(prepared["musicians"]), (std::vector<std::string> {"Demo_Track_1_Ana_Full.wav",
                                                                       "Demo_Track_1_Ana_Full (1).wav",
                                                                       "Demo_Track_1_Ana_Full (2).wav"}));
    for (const auto& f : prepared["musicians"])
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
}

TEST_F(ExportFixture, WhereNothingCanBeWrittenTheResultSaysSoAndNothingIsRecorded)
{
    const auto p = parseProject(projectJson(threeTracks(), 1500));
    const auto aFile = downloads / "a file";
    aFile.replaceWithText("x");
    (downloads / "blocked").createDirectory();
    (downloads / "blocked").getChildFile("Demo").replaceWithText("a file where the project folder would go");

    struct Case
    {
        const char* what;
        juce::File downloadFolder;
    };
    // The project folder cannot be made in any of these: the download folder is a file, lies
    // inside a file, or already holds a file named Demo.
    for (const auto& c : {Case {"download folder is a file", aFile},
                          Case {"inside a file", aFile.getChildFile("deeper")},
                          Case {"project folder cannot be created", downloads / "blocked"}})
    {
        // Starts with an entry so the test shows that a failure clears the list rather than
        // keeping the old one.
        PreparedFiles record {{"musicians", {downloads / "earlier.wav"}}};
        const auto result = prepareByType("musicians", "", p, cache, exportFolder(c.downloadFolder, p), record);
        EXPECT_FALSE(result.written) << c.what;
        EXPECT_NE(result.message.find("Could not write"), std::string::npos) << c.what << ": " << result.message;
        EXPECT_TRUE(record["musicians"].empty()) << c.what;
    }
    // The file standing in the way is not overwritten.
    EXPECT_EQ(aFile.loadFileAsString(), "x");
}

TEST_F(ExportFixture, TheLongestLegalNamesAreWritten)
{
    // 255 bytes with ".wav", the most a name may have: the temporary name must not grow from it.
    const auto p = parseProject(projectJson(threeTracks(), 100, std::string(247, 'n')));
    // 247 n's plus "_Mix.wav" make 255 bytes.
    const auto result = prepare("mix", p);
    EXPECT_TRUE(result.written) << result.message;
    ASSERT_EQ(prepared["mix"].size(), 1u);
    EXPECT_EQ(prepared["mix"][0].getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE(prepared["mix"][0].existsAsFile());

    // Its collision name would pass the limit: the project name gives way to the number.
    const auto again = prepare("mix", p);
    EXPECT_TRUE(again.written) << again.message;
    ASSERT_EQ(prepared["mix"].size(), 1u);
    // 243 n's plus "_Mix (1).wav" make 255 bytes again: four characters of the project name give
    // way to " (1)".
    EXPECT_EQ(prepared["mix"][0].getFileName(), juce::String(std::string(243, 'n')) + "_Mix (1).wav");
    // Both mixes and no leftover temporary.
    EXPECT_EQ(folderFor(p).getNumberOfChildFiles(juce::File::findFiles), 2);
}

TEST_F(ExportFixture, LongNonLatinNamesAreShortenedAndStayDistinct)
{
    // 30, 30 and 20 characters of three bytes: "<project>_Track_1_<musician>_<instrument>_Full.wav" is
    // 259 bytes. Two musicians differ only in their last character, which the cut takes.
    const auto ja = [](const char* c, int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += c;
        return s;
    };
    const auto project = ja("\xe6\xad\x8c", 30);
    const auto musician = ja("\xe5\xa3\xb0", 29);
    const auto instrument = ja("\xe7\xae\x8f", 20);
    // The two musicians differ only in their last three-byte character.
    auto tracks = json::array({trackJson("Take 1", 0, json::array({regionJson("sa", 0, 100, 0)}),
                                         musician + "\xe4\xb8\x80", instrument),
                               trackJson("Take 1", 0, json::array({regionJson("sb", 0, 100, 0)}),
                                         musician + "\xe4\xba\x8c", instrument)});
    const auto p = parseProject(projectJson(tracks, 100, project));

    for (const auto* type : {"musicians", "takes"})
    {
        const auto result = prepare(type, p);
        ASSERT_TRUE(result.written) << type << ": " << result.message;
        const auto& files = prepared[type];
        ASSERT_EQ(files.size(), 2u) << type;
        EXPECT_NE(files[0], files[1]) << type;
        for (const auto& f : files)
        {
            EXPECT_LE(f.getFileName().getNumBytesAsUTF8(), 255u) << f.getFileName();
            EXPECT_EQ(f.getParentDirectory(), downloads.folder.getChildFile(juce::String::fromUTF8(project.c_str())));
            EXPECT_EQ(readWav(f).numFrames(), 100) << f.getFileName();
        }
        const juce::String suffix = std::string(type) == "takes" ? "_Take 1" : "_Full";
        // The cut drops that character, so the second file is told apart by the collision suffix
        // instead.
        EXPECT_TRUE(files[0].getFileName().endsWith(suffix + ".wav")) << files[0].getFileName();
        EXPECT_TRUE(files[1].getFileName().endsWith(suffix + " (1).wav")) << files[1].getFileName();
    }

    // A project name longer than a folder name can be: its folder is cut to fit.
    const auto huge = parseProject(projectJson(tracks, 100, ja("\xe6\xad\x8c", 100)));
    ASSERT_TRUE(prepare("mix", huge));
    const auto folder = prepared["mix"][0].getParentDirectory();
    EXPECT_EQ(folder.getParentDirectory(), downloads.folder);
    // 100 three-byte characters are 300 bytes; 85 of them, 255 bytes, are kept for the folder
    // name.
    EXPECT_EQ(folder.getFileName(), juce::String::fromUTF8(ja("\xe6\xad\x8c", 85).c_str()));
    EXPECT_TRUE(prepared["mix"][0].getFileName().endsWith("_Mix.wav"));
}

TEST_F(ExportFixture, ANameTakenWhileWritingGoesToTheNextCollisionName)
{
    // Another export claims the chosen name while this one renders: neither replaces the other.
    const auto p = parseProject(projectJson(threeTracks(), 48000));
    const auto chosen = folderFor(p).getChildFile("Demo_Mix.wav");
    // The progress callback plants a file under the chosen name the first time it runs, while the
    // mix is still rendering.
    Job job {nullptr, [&](int64_t, int64_t) {
                 if (! chosen.exists())
                     chosen.replaceWithText("theirs");
             }};
    ASSERT_TRUE(prepareByType("mix", "", p, cache, folderFor(p), prepared, job));
    EXPECT_EQ(names(prepared["mix"]), (std::vector<std::string> {"Demo_Mix (1).wav"}));
    // Their file keeps its contents; ours holds the full 48000 frames under the next name.
    EXPECT_EQ(chosen.loadFileAsString(), "theirs");
    EXPECT_EQ(readWav(prepared["mix"][0]).numFrames(), 48000);
}
