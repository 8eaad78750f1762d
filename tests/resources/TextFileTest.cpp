/*
 * Checks QB::writeTextFile inside a fresh folder per test. The file must hold exactly the bytes of
 * the text, replace earlier content completely and gain any missing parent folders. A folder
 * already at the path must be left alone, and a path that cannot be created must not raise an
 * error.
 */
#include "resources/TextFile.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct TextFileTest : ::testing::Test
{
    juce::TemporaryFile dirHolder;
    juce::File dir = dirHolder.getFile();

    // TemporaryFile only supplies a unique name; the folder is made here.
    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    // Raw bytes, so a BOM or a changed line end shows up in the comparison.
    static std::string bytesOf(const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData(block);
        return std::string((const char*) block.getData(), block.getSize());
    }
};

TEST_F(TextFileTest, WritesUtf8WithoutBomAndKeepsLineEnds)
{
    const char raw[] = "caf\xC3\xA9 \xF0\x9F\x8E\xB5\r\nline two\nthree\r\n";
    const auto file = dir.getChildFile("page.html");
    QB::writeTextFile(file, juce::String::fromUTF8(raw));
    // sizeof minus one drops the literal's terminator; the expected bytes carry no BOM and keep
    // both CRLF and LF.
    EXPECT_EQ(bytesOf(file), std::string(raw, sizeof(raw) - 1));
}

TEST_F(TextFileTest, ReplacesAnExistingFileEntirely)
{
    const auto file = dir.getChildFile("Preferences.json");
    QB::writeTextFile(file, "a much longer first content\n");
    // Shorter content after longer proves the file is truncated, not overwritten in place.
    QB::writeTextFile(file, "short");
    EXPECT_EQ(bytesOf(file), "short");

    // Even empty text leaves an existing zero-length file.
    QB::writeTextFile(file, "");
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(file.getSize(), 0);
    // Nothing is left beside it (no temporary files from the replacement).
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(TextFileTest, CreatesMissingParentFolders)
{
    const auto file = dir.getChildFile("a/b/c/out.txt");
    QB::writeTextFile(file, "x");
    EXPECT_EQ(file.loadFileAsString(), "x");
}

TEST_F(TextFileTest, LeavesAFolderAtThePathAlone)
{
    const auto folder = dir.getChildFile("Preferences.json");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("keep.txt").replaceWithText("kept"));
    // The call must return normally and leave the folder and its contents untouched.
    QB::writeTextFile(folder, "text");
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getChildFile("keep.txt").loadFileAsString(), "kept");
}

TEST_F(TextFileTest, ReturnsNormallyWhenThePathCannotBeCreated)
{
    // A file where a parent folder would have to be.
    const auto blocker = dir.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("plain file"));
    // The parent blocker/sub cannot be made because blocker is a plain file.
    QB::writeTextFile(blocker.getChildFile("sub/out.txt"), "x");
    EXPECT_EQ(blocker.loadFileAsString(), "plain file");
}

} // namespace
