#include "resources/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace
{

// Each test points XDG_STATE_HOME at a folder of its own.
struct LogTest : ::testing::Test
{
    juce::TemporaryFile dirHolder;
    juce::File state = dirHolder.getFile();
    juce::File log = state.getChildFile("Quibbet/quibbet.log");

    void SetUp() override { setenv("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1); }
    void TearDown() override
    {
        unsetenv("XDG_STATE_HOME");
        state.deleteRecursively();
    }
};

TEST_F(LogTest, LinesStartWithAnIsoTimeAndStayOneLineEach)
{
    QB::Log::write("start http://localhost:5173/");
    QB::Log::write("load failed: a\nb\r\x01" "c");

    juce::StringArray lines;
    log.readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);
    // 2026-12-13T05:10:00.123+01:00 (or Z): what juce::Time reads back is the moment written.
    const auto stamp = lines[0].upToFirstOccurrenceOf(" ", false, false);
    EXPECT_TRUE(std::abs((juce::Time::fromISO8601(stamp) - juce::Time::getCurrentTime()).inSeconds()) < 60) << stamp;
    EXPECT_TRUE(std::regex_match(stamp.toStdString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:?\d\d))")))
        << stamp;
    EXPECT_TRUE(lines[0].endsWith(" start http://localhost:5173/"));
    EXPECT_TRUE(lines[1].endsWith(" load failed: a b  c")) << lines[1];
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

    EXPECT_EQ(log.getSiblingFile("quibbet.log.1").getSize(), QB::Log::maxBytes - 10);
    EXPECT_TRUE(log.loadFileAsString().endsWith(" after rotation\n"));
    EXPECT_LT(log.getSize(), 100);

    QB::Log::write("appended");
    EXPECT_TRUE(log.loadFileAsString().contains("after rotation\n") && log.loadFileAsString().endsWith("appended\n"));
}

TEST_F(LogTest, OverlongEventsAreCut)
{
    QB::Log::write(juce::String::repeatedString("y", 1000000));
    EXPECT_LT(log.getSize(), QB::Log::maxLineChars + 100);
    EXPECT_TRUE(log.loadFileAsString().endsWith("y...\n"));
}

TEST_F(LogTest, RelativeStateHomeFallsBackToTheHomeFolder)
{
    setenv("XDG_STATE_HOME", "relative/state", 1);
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(QB::Log::file(), home.getChildFile(".local/state/Quibbet/quibbet.log"));
}

TEST_F(LogTest, AnUnwritableFolderLosesTheLineQuietly)
{
    state.replaceWithText("a file where the folder should be");
    QB::Log::write("nowhere to go");
    EXPECT_FALSE(log.exists());
}

} // namespace
