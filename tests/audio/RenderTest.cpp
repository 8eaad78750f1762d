#include "Helpers.h"

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

Region region(int start, int length, int offset, const char* source = "s")
{
    Region r;
    r.source = source;
    r.startTime = start;
    r.length = length;
    r.offset = offset;
    return r;
}

Project project(int length)
{
    Project p;
    p.name = "Demo";
    p.length = length;
    return p;
}

// The timeline of one track over `length` frames as addTracks renders it, in blocks of `block`.
std::vector<std::vector<float>> render(const Track& track, const Sources& sources, int length, int block)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(length), 0.0f));
    std::set<juce::String> missing;
    const std::vector<const Track*> tracks {&track};
    const auto readers = openSources(tracks, sources, missing);
    RenderScratch scratch;
    for (int start = 0; start < length; start += block)
    {
        float* ptrs[2] = {out[0].data() + start, out[1].data() + start};
        addTracks(tracks, readers, length, start, std::min(block, length - start), ptrs, 2, scratch);
    }
    return out;
}

} // namespace

TEST(AddTracks, ARegionPlaysItsSpanOfTheSourceAndSilenceOutsideIt)
{
    // Offsets before, inside, near the end of and beyond a source of 5000 frames, and lengths
    // of nothing: position p plays source frame p + offset where that exists.
    HttpServer server;
    const auto src = ramp(5000, 10000), other = ramp(5000, 10000, -0.5f);
    const auto sources = downloadSources(server, {{"s", {src, other}}});
    const auto cached = *loadSource(sources, "s");
    struct Case
    {
        int length, offset;
    };
    for (const auto& c : {Case {1000, 100}, Case {1000, -100}, Case {1000, 4500}, Case {10, 5000}, Case {10, 6000},
                          Case {1000, -2000}, Case {10, INT32_MIN}, Case {10, INT32_MAX}, Case {0, 0}, Case {-5, 0}})
    {
        Track track;
        track.regions = {region(0, c.length, c.offset)};
        const auto out = render(track, sources, std::max(c.length, 1), 333);
        for (int ch = 0; ch < 2; ++ch)
            for (int p = 0; p < std::max(c.length, 1); ++p)
            {
                const int64_t at = int64_t {p} + c.offset;
                const float expected = p < c.length && at >= 0 && at < 5000 ? cached.sample(ch, at) : 0.0f;
                ASSERT_EQ(out[size_t(ch)][size_t(p)], expected) << "offset " << c.offset << " p " << p;
            }
    }
}

TEST(AddTracks, SumsRegionsWithTheTrackVolumeAndDropsWhatFallsOutside)
{
    HttpServer server;
    const auto a = ramp(1000, 1000, 0.5f);
    const auto b = ramp(1000, 300, 0.25f);
    const auto sources = downloadSources(server, {{"st", {a, b}}, {"mono", {b}}, {"three", {a, a, a}}});

    Track track;
    track.volume = 0.5f;
    track.regions = {region(10, 100, 0, "st"),     // overlaps the next one
                     region(50, 100, 200, "st"),
                     region(-20, 50, 0, "mono"),   // starts before the timeline
                     region(380, 100, 0, "three"), // runs past its end
                     region(200, 100, -30, "st"),  // starts with 30 samples of silence
                     region(300, 60, 980, "mono"), // runs out of source after 20 samples
                     region(0, 0, 0, "st"),        // length 0: skipped
                     region(0, 10, 0, "absent")};  // unknown source: skipped
    // Whole, and in blocks that cut through regions: the same values.
    for (const int block : {400, 64, 7})
    {
        const auto target = render(track, sources, 400, block);
        for (int p = 0; p < 400; ++p)
        {
            float left = 0, right = 0;
            if (p >= 10 && p < 110)
                left += a[p - 10], right += b[p - 10];
            if (p >= 50 && p < 150)
                left += a[p - 50 + 200], right += b[p - 50 + 200];
            if (p < 30)
                left += b[p + 20]; // mono: channel 0 only
            if (p >= 380)
                left += a[p - 380], right += a[p - 380]; // third channel ignored
            if (p >= 230 && p < 300)
                left += a[p - 230], right += b[p - 230];
            if (p >= 300 && p < 320)
                left += b[p - 300 + 980];
            ASSERT_NEAR(target[0][size_t(p)], left * 0.5f, 1e-6) << block << " " << p;
            ASSERT_NEAR(target[1][size_t(p)], right * 0.5f, 1e-6) << block << " " << p;
        }
    }
}

TEST(Naming, TrackFileBaseName)
{
    struct Case
    {
        int order;
        const char* musician;
        const char* instrument;
        const char* expected;
    };
    for (const auto& c : {Case {4, "Ana", "Bass", "Demo_Track_5_Ana_Bass"}, Case {0, "Ana", "", "Demo_Track_1_Ana"},
                          Case {0, "", "Keys", "Demo_Track_1_Keys"}, Case {-3, "", "", "Demo_Track_-2"},
                          Case {INT32_MAX, "", "", "Demo_Track_2147483648"}})
    {
        Track t;
        t.trackOrder = c.order;
        t.musicianName = c.musician;
        t.instrument = c.instrument;
        t.name = "ignored";
        EXPECT_EQ(trackFileBaseName(t, project(0)), c.expected);
    }
}

TEST(Naming, UniqueExportFileCollisionNames)
{
    struct Case
    {
        const char* base;
        std::vector<const char*> existing; // names of files; a trailing "/" makes a folder
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"X", {}, "X.wav"},
        {"X", {"X.wav"}, "X (1).wav"},
        {"X", {"X.wav", "X (1).wav"}, "X (2).wav"},
        {"X", {"X.wav/"}, "X (1).wav"},
        {"X (0)", {"X (0).wav"}, "X (0) (1).wav"},
        {"X (-3)", {"X (-3).wav"}, "X (-3) (-2).wav"},
        {"X (5)", {"X (5).wav"}, "X (6).wav"},
        {"X (a)", {"X (a).wav"}, "X (a) (1).wav"},
        {"(7)", {"(7).wav"}, "(7) (8).wav"},
        // A number at or past the top of the range must still lead to a free name, not loop.
        {"X (9223372036854775807)", {"X (9223372036854775807).wav", "X (9223372036854775808).wav"},
         "X (9223372036854775807) (1).wav"},
        {"X (99999999999999999999)", {"X (99999999999999999999).wav"}, "X (99999999999999999999) (1).wav"},
        {"Demo_Track_1_Full", {"Demo_Track_1_Full.wav", "Demo_Track_1_Full (1).wav", "Demo_Track_1_Full (2).wav"},
         "Demo_Track_1_Full (3).wav"},
    };
    for (const auto& c : cases)
    {
        TempFolder dir;
        for (const char* name : c.existing)
        {
            const juce::String n(name);
            if (n.endsWithChar('/'))
                (dir / n.dropLastCharacters(1)).createDirectory();
            else
                (dir / n).create();
        }
        FileList files = {dir / "earlier.wav"};
        auto& chosen = uniqueExportFile(files, c.base, dir.folder);
        EXPECT_EQ(chosen.getFileName(), c.expected) << c.base;
        EXPECT_EQ(&chosen, &files.back());
        EXPECT_EQ(files.size(), 2u);
    }

    // Only the disk counts: the list does not reserve a name.
    TempFolder dir;
    FileList files;
    uniqueExportFile(files, "Y", dir.folder);
    uniqueExportFile(files, "Y", dir.folder);
    EXPECT_EQ(names(files), (std::vector<std::string> {"Y.wav", "Y.wav"}));
}

TEST(Naming, HostileNamesBecomeOneSafeComponent)
{
    struct Case
    {
        juce::String name, expected;
    };
    const std::vector<Case> cases = {
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "Untitled"},
        {".", "Untitled"},
        {"", "Untitled"},
        {" \t ", "Untitled"},
        {"a/b\\c", "a_b_c"},
        {"/abs", "_abs"},
        {"~", "_"},
        {"~root", "_root"},
        {"a~b", "a~b"},
        {"C:\\x<y>|z?*\"", "C__x_y__z___"},
        {juce::String::fromUTF8("line\nbreak\x7f"), "line_break_"},
        {juce::String::fromUTF8("Grüße 名前 ♪"), juce::String::fromUTF8("Grüße 名前 ♪")},
        {"...", "..."},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safePathComponent(c.name), c.expected) << c.name;

    Project p;
    p.name = std::string("a\0b", 3);
    EXPECT_EQ(projectNameText(p), "a_b");
}
