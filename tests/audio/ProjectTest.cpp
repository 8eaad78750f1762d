/*
 * Checks parseProject against JSON descriptions built with the helpers projectJson, trackJson and
 * regionJson. The tests cover each field being read with its conversion, and tracks given as an
 * array being keyed by their index as text and walked in that text's order. They also check that
 * numbers past the int32 or float range saturate, and that malformed input raises the
 * nlohmann::json exception of the first bad value in reading order. parseError turns such an
 * exception into one short string so cases compare whole text, and validProject is the minimal
 * description every error case edits. A last test shows the listed sources are recorded without
 * being fetched.
 */
#include "Helpers.h"

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

// Runs parseProject and returns "<id>: <message without the library's prefix>", or "ok".
std::string parseError(const json& description)
{
    // Only json::exception is caught; any other exception leaves this helper and fails the calling
    // test.
    try
    {
        parseProject(description);
        return "ok";
    }
    catch (const json::exception& e)
    {
        std::string what = e.what();
        // The library's what() text begins with a bracketed tag such as
        // "[json.exception.type_error.302] "; cutting after "] " leaves the bare message, so a
        // boolean sample rate reads "302: type must be number, but is boolean".
        return std::to_string(e.id) + ": " + what.substr(what.find("] ") + 2);
    }
}

json validProject()
{
    // A single track holding one region of length 10; being first in an array, it parses under the
    // key "0".
    return projectJson(json::array({trackJson("Take 1", 0, json::array({regionJson("a", 0, 10, 0)}))}));
}

} // namespace

TEST(ParseProject, ReadsEveryFieldWithItsConversion)
{
    auto d = projectJson(json::array({trackJson("Take 1", 4, json::array({regionJson("s1", 20, 30, -5, "Verse")}),
                                                "Ana", "Bass", 0.25)}),
                         0, "Démo");
    // A fractional length truncates toward zero, 44100.9 giving 44100, and an unsigned sample rate
    // reads as the double 44100.0.
    d["project"]["length"] = 44100.9;
    d["project"]["sample_rate"] = 44100u;
    // Booleans are accepted here where numbers are expected: true gives volume 1.0 and false gives
    // trackOrder 0, while the error cases show sample_rate rejecting a boolean.
    d["tracks"][0]["volume"] = true;
    d["tracks"][0]["trackOrder"] = false;

    const auto p = parseProject(d);
    EXPECT_EQ(p.name, "Démo");
    EXPECT_EQ(p.sampleRate, 44100.0);
    EXPECT_EQ(p.length, 44100);
    // Array tracks are keyed by their position as text, not by trackOrder, which is 4 here.
    ASSERT_EQ(p.tracks.count("0"), 1u);
    const auto& t = p.tracks.at("0");
    EXPECT_EQ(t.volume, 1.0f);
    EXPECT_EQ(t.trackOrder, 0);
    EXPECT_EQ(t.name, "Take 1");
    EXPECT_EQ(t.musicianName, "Ana");
    EXPECT_EQ(t.instrument, "Bass");
    ASSERT_EQ(t.regions.size(), 1u);
    EXPECT_EQ(t.regions[0].source, "s1");
    EXPECT_EQ(t.regions[0].startTime, 20);
    EXPECT_EQ(t.regions[0].length, 30);
    EXPECT_EQ(t.regions[0].offset, -5);
    EXPECT_EQ(t.regions[0].name, "Verse");
    // Parsing alone fills no downloaded sources.
    EXPECT_TRUE(p.sources.sources.empty());
}

TEST(ParseProject, TwelveTracksAreWalkedInKeyTextOrder)
{
    auto tracks = json::array();
    // trackOrder counts down from 11, so neither trackOrder nor the array order can produce the
    // walk checked below.
    for (int i = 0; i < 12; ++i)
        tracks.push_back(trackJson("t" + std::to_string(i), 11 - i));

    std::vector<std::string> keys, trackNames;
    for (const auto& [key, track] : parseProject(projectJson(tracks)).tracks)
    {
        keys.push_back(key.toStdString());
        trackNames.push_back(track.name.toStdString());
    }
    // Keys compare as text, so "10" and "11" sort between "1" and "2", and the third track walked
    // is the one from index 10.
    EXPECT_EQ(keys, (std::vector<std::string> {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(trackNames[2], "t10");
}

TEST(ParseProject, TrackAndRegionContainers)
{
    // Objects walk by member name, null yields nothing.
    auto d = projectJson(json::object({{"b", trackJson("B", 1)}, {"a", trackJson("A", 0)}}));
    // Region "y" is written first but "x" is read first, because object members are walked by
    // name.
    d["tracks"]["a"]["regions"] = json::object({{"y", regionJson("s", 0, 5, 0, "Y")}, {"x", regionJson("s", 0, 0, 0, "X")}});
    d["tracks"]["b"]["regions"] = nullptr;
    const auto p = parseProject(d);
    ASSERT_EQ(p.tracks.size(), 2u);
    EXPECT_EQ(p.tracks.begin()->first, "a");
    ASSERT_EQ(p.tracks.at("a").regions.size(), 2u);
    EXPECT_EQ(p.tracks.at("a").regions[0].name, "X"); // length 0 is kept, rendering skips it
    EXPECT_TRUE(p.tracks.at("b").regions.empty());

    // A null tracks member and an empty array both give no tracks.
    EXPECT_TRUE(parseProject(projectJson(nullptr)).tracks.empty());
    EXPECT_TRUE(parseProject(projectJson(json::array())).tracks.empty());
}

TEST(ParseProject, NumbersBeyondTheirRangeSaturate)
{
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        json value;
        int32_t expected;
    };
    // Each value goes into every int32 field. Values past the range clamp to the nearest end,
    // fractions truncate toward zero (-2147483647.9 gives -2147483647), and large unsigned or
    // 64-bit integers clamp instead of wrapping.
    const std::vector<Case> cases = {
        {1e300, hi},
        {-1e300, lo},
        {inf, hi},
        {-inf, lo},
        {2147483647.9, hi},
        {-2147483648.9, lo},
        {-2147483647.9, -2147483647},
        {4294967301u, hi},             // would wrap to 5
        {int64_t {-4294967296}, lo},   // would wrap to 0
        {std::numeric_limits<uint64_t>::max(), hi},
    };
    for (const auto& c : cases)
    {
        // A fresh description per case, so no field keeps a value from the case before.
        auto d = projectJson(json::array({trackJson("T", 0, json::array({regionJson("s", 0, 1, 0)}))}));
        d["project"]["length"] = c.value;
        d["tracks"][0]["trackOrder"] = c.value;
        for (const char* field : {"length", "offset", "start_time"})
            d["tracks"][0]["regions"][0][field] = c.value;

        const auto p = parseProject(d);
        const auto& t = p.tracks.at("0");
        EXPECT_EQ(p.length, c.expected) << c.value;
        EXPECT_EQ(t.trackOrder, c.expected) << c.value;
        EXPECT_EQ(t.regions[0].length, c.expected) << c.value;
        EXPECT_EQ(t.regions[0].offset, c.expected) << c.value;
        EXPECT_EQ(t.regions[0].startTime, c.expected) << c.value;
    }

    // Volume is a float, so 1e300 saturates at the largest finite float and -inf at its negative,
    // instead of becoming infinite.
    auto d = validProject();
    d["tracks"][0]["volume"] = 1e300;
    EXPECT_EQ(parseProject(d).tracks.at("0").volume, std::numeric_limits<float>::max());
    d["tracks"][0]["volume"] = -inf;
    EXPECT_EQ(parseProject(d).tracks.at("0").volume, -std::numeric_limits<float>::max());
}

TEST(ParseProject, WrongInputRaisesTheLibrarysErrorAtTheFirstBadValue)
{
    struct Case
    {
        const char* what;
        std::function<void(json&)> edit;
        std::string expected;
    };
    // Each expected text is what parseError makes of the exception: the library's id, a colon,
    // then its message.
    const std::vector<Case> cases = {
        {"top level array", [](json& d) { d = json::array(); }, "305: cannot use operator[] with a string argument with array"},
        {"project string", [](json& d) { d["project"] = "x"; }, "305: cannot use operator[] with a string argument with string"},
        {"sample_rate bool", [](json& d) { d["project"]["sample_rate"] = true; }, "302: type must be number, but is boolean"},
        {"length string", [](json& d) { d["project"]["length"] = "1"; }, "302: type must be number, but is string"},
        {"name number", [](json& d) { d["project"]["name"] = 5; }, "302: type must be string, but is number"},
        {"track name number", [](json& d) { d["tracks"][0]["name"] = 5; }, "302: type must be string, but is number"},
        {"volume text", [](json& d) { d["tracks"][0]["volume"] = "loud"; }, "302: type must be number, but is string"},
        {"trackOrder null", [](json& d) { d["tracks"][0]["trackOrder"] = nullptr; }, "302: type must be number, but is null"},
        {"instrument object", [](json& d) { d["tracks"][0]["instrument"] = json::object(); }, "302: type must be string, but is object"},
        {"track is text", [](json& d) { d["tracks"][0] = "t"; }, "305: cannot use operator[] with a string argument with string"},
        {"tracks is number", [](json& d) { d["tracks"] = 3; }, "305: cannot use operator[] with a string argument with number"},
        {"region is text", [](json& d) { d["tracks"][0]["regions"][0] = "r"; }, "305: cannot use operator[] with a string argument with string"},
        {"region offset array", [](json& d) { d["tracks"][0]["regions"][0]["offset"] = json::array(); }, "302: type must be number, but is array"},
        {"region source number", [](json& d) { d["tracks"][0]["regions"][0]["source"] = 1; }, "302: type must be string, but is number"},
        {"missing length", [](json& d) { d["project"].erase("length"); }, "403: key 'length' not found"},
        {"missing tracks", [](json& d) { d.erase("tracks"); }, "403: key 'tracks' not found"},
        {"missing musician", [](json& d) { d["tracks"][0].erase("musicianName"); }, "403: key 'musicianName' not found"},
        {"missing region name", [](json& d) { d["tracks"][0]["regions"][0].erase("name"); }, "403: key 'name' not found"},
        // Reading order decides: the project's members come before any track.
        {"first error wins", [](json& d) { d["tracks"][0]["name"] = 1; d["project"]["name"] = 2; }, "302: type must be string, but is number"},
        {"url not text", [](json& d) { d["sources"] = {{"a", {{"url", 7}}}}; }, "302: type must be string, but is number"},
    };
    for (const auto& c : cases)
    {
        // Each case edits its own copy of validProject, so only the faults that case adds are
        // present.
        auto d = validProject();
        c.edit(d);
        EXPECT_EQ(parseError(d), c.expected) << c.what;
    }
}

TEST(ParseProject, ReadsTheSourcesItCarriesWithoutFetchingThem)
{
    // The server counts requests per path, which lets the test prove nothing was fetched.
    HttpServer server;
    server.route("/a.wav", wavResponse(wavBytes({ramp(100)})));
    auto d = validProject();
    // Two entries, one with an empty URL; both are kept in the list.
    d["sources"] = sourceList({{"a", server.url("/a.wav")}, {"b", ""}});
    const auto p = parseProject(d);
    ASSERT_EQ(p.sourceList.size(), 2u);
    EXPECT_EQ(p.sourceList[0].id, "a");
    EXPECT_EQ(p.sourceList[0].url, juce::String(server.url("/a.wav")));
    EXPECT_TRUE(p.sources.sources.empty());
    // Zero hits: parsing records each id and URL but downloads nothing.
    EXPECT_EQ(server.hits("/a.wav"), 0);
}
