/*
 * Checks QB::Log through the file it leaves behind. Each test points XDG_STATE_HOME at a fresh
 * temporary path, so Log::write lands in Quibbet/quibbet.log below it, where the test reads it
 * back. TearDown deletes that path. The tests cover the line format and escaping, file and folder
 * permissions, rotation at maxBytes, cutting at maxLineChars, how a relative state home is
 * resolved, and a write that has nowhere to go.
 */
#include "resources/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <vector>

namespace
{

// Each test points XDG_STATE_HOME at a folder of its own.
struct LogTest : ::testing::Test
{
    // Only its unique path is used; the folders below it are whatever Log::write creates.
    juce::TemporaryFile dirHolder;
    juce::File state = dirHolder.getFile();
    // Declared after state, so state is already initialised when this path is built from it.
    juce::File log = state.getChildFile("Quibbet/quibbet.log");

    // The overwrite flag 1 replaces any value left over; the fallback test below relies on
    // Log::file() reading the variable at call time.
    void SetUp() override { setenv("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1); }
    void TearDown() override
    {
        unsetenv("XDG_STATE_HOME");
        // Also removes a plain file that a test left where the folder was.
        state.deleteRecursively();
    }
};

TEST_F(LogTest, LinesStartWithAnIsoTimeAndStayOneLineEach)
{
    QB::Log::write("start http://localhost:5173/");
    // The literal is split so that "\x01" stays one byte; written as "\x01c" the hex escape would
    // swallow the c.
    QB::Log::write("load failed: a\nb\r\x01" "c");

    juce::StringArray lines;
    log.readLines(lines);
    // The final newline leaves an empty last element, dropped here so the count is exactly the
    // events written.
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);
    // 2026-12-13T05:10:00.123+01:00 (or Z): what juce::Time reads back is the moment written.
    const auto stamp = lines[0].upToFirstOccurrenceOf(" ", false, false);
    // A 60-second margin tolerates slow runs while still catching a wrong offset or a stamp that
    // does not parse.
    EXPECT_TRUE(std::abs((juce::Time::fromISO8601(stamp) - juce::Time::getCurrentTime()).inSeconds()) < 60) << stamp;
    EXPECT_TRUE(std::regex_match(stamp.toStdString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:?\d\d))")))
        << stamp;
    EXPECT_TRUE(lines[0].endsWith(" start http://localhost:5173/"));
    // Each control character becomes a backslash and u{...} with at least four uppercase hex
    // digits, so the event stays on one line.
    EXPECT_TRUE(lines[1].endsWith(" load failed: a\\u{000A}b\\u{000D}\\u{0001}c")) << lines[1];
}

TEST_F(LogTest, SeparatorsControlsAndFormatCharactersAreEscaped)
{
    // Each of these could end a line for some reader, start a terminal escape, or hide or reorder
    // the text around it; the log must show one line with what was written.
    const std::vector<std::pair<juce::juce_wchar, const char*>> cases = {
        {0x2028, "\\u{2028}"}, {0x2029, "\\u{2029}"}, {0x0085, "\\u{0085}"}, {0x009B, "\\u{009B}"},
        {0x007F, "\\u{007F}"}, {0x202E, "\\u{202E}"}, {0x200B, "\\u{200B}"}, {0xFEFF, "\\u{FEFF}"},
        {0x00AD, "\\u{00AD}"}, {0xE0041, "\\u{E0041}"}, {0x000B, "\\u{000B}"}, {0x000C, "\\u{000C}"},
    };
    for (const auto& [c, escaped] : cases)
    {
        // 0xE0041 lies beyond the 16-bit range and its escape has five digits, so the padding is a
        // minimum rather than a fixed width.
        const auto event = juce::String("a") + juce::String::charToString(c) + "b";
        EXPECT_EQ(QB::Log::oneLine(event), juce::String("a") + escaped + "b") << std::hex << int(c);
    }
    // Ordinary text beyond ASCII stays as it is.
    const auto plain = juce::String::fromUTF8("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5");
    // Two-, three- and four-byte UTF-8 sequences must all pass through unchanged.
    EXPECT_EQ(QB::Log::oneLine(plain), plain);
}

TEST_F(LogTest, TheFileIsTheUsersAlone)
{
    // Even over a file and a folder an older version left readable by everyone.
    ASSERT_TRUE(log.getParentDirectory().createDirectory());
    ASSERT_TRUE(log.replaceWithText("older\n"));
    // Loose modes are set first, so the checks below prove that write tightens them rather than
    // merely creating them tight.
    chmod(log.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
    chmod(log.getFullPathName().toRawUTF8(), 0644);

    QB::Log::write("private");

    struct stat info {};
    ASSERT_EQ(stat(log.getFullPathName().toRawUTF8(), &info), 0);
    // The 0777 mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(log.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    log.deleteRecursively();
    log.getParentDirectory().deleteRecursively();
    // Second case: nothing exists, so write creates both the folder and the file.
    QB::Log::write("new");
    ASSERT_EQ(stat(log.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(log.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LogTest, RotatesBeforeTheFileWouldPassFiveMegabytes)
{
    ASSERT_TRUE(log.getParentDirectory().createDirectory());
    // Just under the limit: one more line does not fit.
    juce::MemoryBlock filler(size_t(QB::Log::maxBytes - 10), true);
    filler.fillWith('x');
    ASSERT_TRUE(log.replaceWithData(filler.getData(), filler.getSize()));
    log.getSiblingFile("quibbet.log.1").replaceWithText("the older file, replaced");

    QB::Log::write("after rotation");

    // The old main file became quibbet.log.1, replacing the earlier backup, so only one backup is
    // kept.
    EXPECT_EQ(log.getSiblingFile("quibbet.log.1").getSize(), QB::Log::maxBytes - 10);
    EXPECT_TRUE(log.loadFileAsString().endsWith(" after rotation\n"));
    EXPECT_LT(log.getSize(), 100);

    QB::Log::write("appended");
    // Once rotated, the next line is appended to the fresh file rather than rotating again.
    EXPECT_TRUE(log.loadFileAsString().contains("after rotation\n") && log.loadFileAsString().endsWith("appended\n"));
}

TEST_F(LogTest, OverlongEventsAreCut)
{
    QB::Log::write(juce::String::repeatedString("y", 1000000));
    // A million characters shrink to about maxLineChars; the extra 100 bytes leave room for the
    // timestamp, the cut marker and the newline.
    EXPECT_LT(log.getSize(), QB::Log::maxLineChars + 100);
    EXPECT_TRUE(log.loadFileAsString().endsWith("y...\n"));
}

TEST_F(LogTest, RelativeStateHomeFallsBackToTheHomeFolder)
{
    setenv("XDG_STATE_HOME", "relative/state", 1);
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Only the resolved path is checked; nothing is written here.
    EXPECT_EQ(QB::Log::file(), home.getChildFile(".local/state/Quibbet/quibbet.log"));
}

TEST_F(LogTest, AnUnwritableFolderLosesTheLineQuietly)
{
    // A plain file at the state path makes the Quibbet folder impossible to create, so write must
    // return without throwing and leave no log.
    state.replaceWithText("a file where the folder should be");
    QB::Log::write("nowhere to go");
    EXPECT_FALSE(log.exists());
}

} // namespace
