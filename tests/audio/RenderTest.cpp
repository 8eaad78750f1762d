/*
 * Tests the block renderer addTracks and the export naming helpers. render drives openSources and
 * addTracks over one track block by block. Its output is compared with samples computed straight
 * from the decoded source, to show that offsets and lengths at and past each edge play exactly the
 * existing source frames. Another test shows several regions sum with the track volume the same in
 * any block size. The naming tests cover trackFileBaseName, uniqueExportFile, safePathComponent
 * and the UTF-8 byte limits of long names, where cuts must fall between characters and keep the
 * suffix.
 */
#include "Helpers.h"

#include <set>

using namespace QB::Audio;
using namespace QB::Test;
using nlohmann::json;

namespace
{

Region region(int start, int length, int offset, const char* source = "s")
{
    // Uses source "s" unless told otherwise; the region's name stays empty.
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
    // The naming tests expect every file name built from this project to begin with "Demo".
    p.name = "Demo";
    p.length = length;
    return p;
}

// The timeline of one track over `length` frames as addTracks renders it, in blocks of `block`.
std::vector<std::vector<float>> render(const Track& track, const Sources& sources, int length, int block)
{
    // Two channels, matching the two pointers handed to addTracks.
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(length), 0.0f));
    // openSources collects here the ids it could not open; the tests in this file do not check it.
    std::set<juce::String> missing;
    const std::vector<const Track*> tracks {&track};
    const auto readers = openSources(tracks, sources, missing);
    RenderScratch scratch;
    for (int start = 0; start < length; start += block)
    {
        // Each block's pointers start at its first frame, while start tells addTracks where that
        // block lies on the timeline.
        float* ptrs[2] = {out[0].data() + start, out[1].data() + start};
        // The last block is shortened: 400 frames in blocks of 7 end with a block of 1.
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
    // The two channels are built with different arguments, so each output channel is checked
    // against its own source channel.
    const auto src = ramp(5000, 10000), other = ramp(5000, 10000, -0.5f);
    const auto sources = downloadSources(server, {{"s", {src, other}}});
    // Expected samples come from the source as the exports decode it, so only the placement of
    // frames is under test.
    const auto cached = *loadSource(sources, "s");
    struct Case
    {
        int length, offset;
    };
    // Offset 5000 starts exactly at the source's end and plays silence, INT32_MIN and INT32_MAX
    // check that the offset sum cannot overflow, and lengths 0 and -5 play nothing.
    for (const auto& c : {Case {1000, 100}, Case {1000, -100}, Case {1000, 4500}, Case {10, 5000}, Case {10, 6000},
                          Case {1000, -2000}, Case {10, INT32_MIN}, Case {10, INT32_MAX}, Case {0, 0}, Case {-5, 0}})
    {
        Track track;
        track.regions = {region(0, c.length, c.offset)};
        // At least one frame is rendered, so the zero and negative lengths still leave output to
        // check for silence.
        const auto out = render(track, sources, std::max(c.length, 1), 333);
        for (int ch = 0; ch < 2; ++ch)
            for (int p = 0; p < std::max(c.length, 1); ++p)
            {
                const int64_t at = int64_t {p} + c.offset;
                // For length 1000 and offset -100, positions 0 to 99 expect 0 and position 100
                // expects source frame 0.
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
            // Each branch mirrors one region of the list above, adding source frame p - startTime
            // + offset while p lies inside the region and the source.
            if (p >= 10 && p < 110)
                left += a[p - 10], right += b[p - 10];
            if (p >= 50 && p < 150)
                left += a[p - 50 + 200], right += b[p - 50 + 200];
            if (p < 30)
                left += b[p + 20]; // mono: channel 0 only
            // The region at 380 has only 20 frames before the timeline ends at 400.
            if (p >= 380)
                left += a[p - 380], right += a[p - 380]; // third channel ignored
            // The region at 200 with offset -30 sounds only from 230, starting at source frame 0.
            if (p >= 230 && p < 300)
                left += a[p - 230], right += b[p - 230];
            if (p >= 300 && p < 320)
                left += b[p - 300 + 980];
            // The volume of 0.5 scales the whole sum; the tolerance allows for float rounding in a
            // different order of additions.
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
    // The number is trackOrder + 1, empty musician or instrument parts drop out with their
    // underscore, and the track name is not used; INT32_MAX + 1 prints as 2147483648 without
    // wrapping.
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
    // A name is free only when nothing of that name exists on disk, and a folder named like the
    // file counts as taken.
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
        // A fresh folder per case, so files from one case cannot take names in the next.
        TempFolder dir;
        for (const char* name : c.existing)
        {
            const juce::String n(name);
            if (n.endsWithChar('/'))
                (dir / n.dropLastCharacters(1)).createDirectory();
            else
                (dir / n).create();
        }
        // The list already holds one entry, showing that the chosen file is appended and the
        // returned reference is that new element.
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
    // Both calls choose Y.wav, since nothing was created on disk between them.
    EXPECT_EQ(names(files), (std::vector<std::string> {"Y.wav", "Y.wav"}));
}

TEST(Naming, HostileNamesBecomeOneSafeComponent)
{
    struct Case
    {
        juce::String name, expected;
    };
    // Path separators and characters some file systems reject become underscores, and so does a
    // leading tilde. Names that are empty, blank, "." or ".." become Untitled, and non-ASCII text
    // is kept.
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
    // Built with an explicit length so the embedded NUL survives; it too becomes an underscore.
    p.name = std::string("a\0b", 3);
    EXPECT_EQ(projectNameText(p), "a_b");
}

namespace
{

juce::String repeated(const char* utf8Char, int times)
{
    juce::String s;
    for (int i = 0; i < times; ++i)
        s << juce::String::fromUTF8(utf8Char);
    return s;
}

size_t bytes(const juce::String& s)
{
    // File names are limited in UTF-8 bytes, not characters, so lengths are measured that way.
    return s.getNumBytesAsUTF8();
}

} // namespace

TEST(Naming, LongNamesAreCutBetweenCharactersAndKeepTheirSuffix)
{
    const auto ja = [](int n) { return repeated("\xe9\x9f\xb3", n); }; // 3 bytes each
    struct Case
    {
        const char* what;
        juce::String project, musician, instrument, suffix;
        juce::String expected; // empty: only the rules below are checked
    };
    // The exact fit is 229 + 22 = 251 bytes, 255 with ".wav". For the long take name only the
    // project part is shortened, from 200 to 142 bytes, because the base and the suffix share the
    // underscore before the T's, giving 142 + 8 + 101 = 251.
    const std::vector<Case> cases = {
        {"fits", "Demo", "Ana", "Bass", "_Full", "Demo_Track_1_Ana_Bass_Full"},
        {"exactly 251 bytes", juce::String::repeatedString("p", 229), "Ana", "Bass", "_Full",
         juce::String::repeatedString("p", 229) + "_Track_1_Ana_Bass_Full"},
        // 259 bytes with ".wav": the two longest parts lose a character each, at a character's end.
        {"30/30/20 Japanese", ja(30), ja(30), ja(20), "_Full", ja(29) + "_Track_1_" + ja(29) + "_" + ja(20) + "_Full"},
        {"a long take name stays whole", juce::String::repeatedString("p", 200), "", "",
         "_" + juce::String::repeatedString("T", 100), juce::String::repeatedString("p", 142) + "_Track_1_"
                                                           + juce::String::repeatedString("T", 100)},
        {"a take name too long on its own", "P", "", "", "_" + juce::String::repeatedString("T", 400), ""},
        {"four-byte characters", repeated("\xf0\x9f\x8e\xb8", 100), repeated("\xf0\x9f\x8e\xb9", 100), "", "_Take 1",
         ""},
        {"two-byte characters", repeated("\xc3\xa9", 200), "", "", "_Full", ""},
    };
    for (const auto& c : cases)
    {
        Project p;
        p.name = c.project.toStdString();
        Track t;
        t.musicianName = c.musician;
        t.instrument = c.instrument;
        const auto name = trackFileBaseName(t, p, c.suffix);
        // Whatever is cut, the name plus ".wav" stays within 255 bytes.
        EXPECT_LE(bytes(name) + 4, 255u) << c.what;
        // A cut inside a character would not survive the trip through UTF-8.
        EXPECT_EQ(juce::String::fromUTF8(name.toRawUTF8()), name) << c.what;
        // When the suffix leaves room, the name keeps the project's first character and the whole
        // suffix.
        if (bytes(c.suffix) < 200)
        {
            EXPECT_TRUE(name.startsWith(c.project.substring(0, 1))) << c.what;
            EXPECT_TRUE(name.endsWith(c.suffix)) << c.what;
        }
        if (c.expected.isNotEmpty())
        {
            EXPECT_EQ(name, c.expected) << c.what;
        }
        // A name that fits without cutting must come out exactly as built.
        if (bytes(trackFileBaseName(t, p) + c.suffix) + 4 <= 255)
        {
            EXPECT_EQ(name, trackFileBaseName(t, p) + c.suffix) << c.what;
        }
    }

    Project p;
    p.name = repeated("\xc3\xa9", 300).toStdString();
    // 123 two-byte characters give 246 bytes, so "_Mix.wav" brings the file name to 254; the
    // folder keeps 127 characters, 254 bytes. Both cut between characters.
    EXPECT_EQ(mixFileBaseName(p), repeated("\xc3\xa9", 123) + "_Mix");
    EXPECT_EQ(projectFolderName(p), repeated("\xc3\xa9", 127));
    p.name = "Demo";
    EXPECT_EQ(mixFileBaseName(p), "Demo_Mix");
    EXPECT_EQ(projectFolderName(p), "Demo");
}

TEST(Naming, CollisionNamesOfLongNamesFitWithTheirSuffixAndNumber)
{
    const auto longest = juce::String::repeatedString("n", 246) + "_Full"; // 255 bytes with ".wav"
    const auto wide = repeated("\xe9\x9f\xb3", 80) + "_Take 2";           // 251 bytes with ".wav"
    for (const auto& base : {longest, wide})
    {
        TempFolder dir;
        FileList files;
        // Each chosen file is created, so the next call sees its name as taken and moves on to the
        // next number.
        for (int i = 0; i < 12; ++i)
            uniqueExportFile(files, base, dir.folder).create();
        EXPECT_EQ(files[0].getFileName(), base + ".wav");
        std::set<juce::String> seen;
        for (size_t i = 1; i < files.size(); ++i)
        {
            const auto name = files[i].getFileName();
            EXPECT_LE(bytes(name), 255u) << name;
            // The collision number sits between the suffix and ".wav", so the base is cut further
            // before its suffix instead of losing the suffix.
            EXPECT_TRUE(name.endsWith(base.fromLastOccurrenceOf("_", true, false) + " (" + juce::String(i) + ").wav"))
                << name;
            EXPECT_EQ(juce::String::fromUTF8(name.toRawUTF8()), name);
            seen.insert(name);
        }
        // The eleven numbered names all differ.
        EXPECT_EQ(seen.size(), files.size() - 1);
    }

    // A base name nobody shortened is cut before its suffix too.
    TempFolder dir;
    FileList files;
    // 300 x's with "_Mix" are cut to 247, so 247 + 8 for "_Mix.wav" makes 255 bytes.
    EXPECT_EQ(uniqueExportFile(files, juce::String::repeatedString("x", 300) + "_Mix", dir.folder).getFileName(),
              juce::String::repeatedString("x", 247) + "_Mix.wav");
}
