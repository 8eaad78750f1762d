#include "Helpers.h"

#include "audio/Preferences.h"

#include <sys/stat.h>

using namespace QB::Test;
using Prefs = QB::Audio::Preferences;

namespace
{

const juce::File home()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

juce::File prefsFile()
{
    return home().getChildFile(".config/Quibbet/Preferences.json");
}

juce::File defaultFolder()
{
    return home().getChildFile("Music/Quibbet");
}

// Loads a fresh instance (as at start-up) and returns its path.
juce::File loadedPath()
{
    Prefs::deleteInstance();
    return Prefs::getInstance()->getPath();
}

std::string expectedText(const juce::File& folder)
{
    return "{\n    \"path\": \"" + folder.getFullPathName().toStdString() + "\"\n}";
}

// Every test starts as on a first run: no instance, nothing stored. The sandbox is shared by the
// whole test process, so what one test stores must not reach the next.
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }

    static void forget()
    {
        Prefs::deleteInstance();
        prefsFile().deleteRecursively();
    }
};

} // namespace

TEST_F(Preferences, FirstRunUsesTheMusicFolderAndSavesItAtShutdown)
{
    ASSERT_TRUE(home().getFullPathName().contains("qb-engine-test")); // the sandbox, never the real home
    EXPECT_FALSE(prefsFile().exists());
    EXPECT_EQ(Prefs::getInstance()->getPath(), defaultFolder());
    EXPECT_FALSE(defaultFolder().exists()); // not created until an export writes into it

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder()));
}

TEST_F(Preferences, UnusableFilesFallBackToTheDefaultAndAreOverwritten)
{
    for (const char* text : {"{\"path\": 5}", "[\"/x\"]", "not json", "", "{\"other\": \"/x\"}", "{\"path\": null}",
                             "{\"path\": \"\"}", "{\"path\": \"relative/folder\"}"})
    {
        prefsFile().getParentDirectory().createDirectory();
        prefsFile().replaceWithText(text);
        EXPECT_EQ(loadedPath(), defaultFolder()) << text;
        Prefs::deleteInstance();
        EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder())) << text;
    }
}

TEST_F(Preferences, OnlyASmallRegularFileWithAUtf8PathIsRead)
{
    prefsFile().getParentDirectory().createDirectory();
    const std::string utf16 = std::string("\xff\xfe", 2) + std::string("{\0\"\0p\0a\0t\0h\0\"\0:\0\"\0/\0x\0\"\0}\0", 24);
    const std::string huge = "{\"path\": \"/big\"" + std::string(1 << 20, ' ') + "}";
    for (const auto& bytes : {utf16, std::string("{\"path\": \"/tmp/\xff\xfe\"}"), huge})
    {
        prefsFile().replaceWithData(bytes.data(), bytes.size());
        EXPECT_EQ(loadedPath(), defaultFolder()) << bytes.substr(0, 20);
    }

    // A FIFO would block a plain read until someone writes to it.
    prefsFile().deleteFile();
    ASSERT_EQ(mkfifo(prefsFile().getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(loadedPath(), defaultFolder());
    Prefs::deleteInstance();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder())); // replaced, not written into
}

TEST_F(Preferences, StoredFolderIsUsedUnchangedEvenIfMissing)
{
    prefsFile().getParentDirectory().createDirectory();
    prefsFile().replaceWithText("{\"path\": \"/nowhere/yet\", \"extra\": 1}");
    EXPECT_EQ(loadedPath(), juce::File("/nowhere/yet"));
    Prefs::deleteInstance();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), "{\n    \"path\": \"/nowhere/yet\"\n}");
}

TEST_F(Preferences, ChoiceIsSavedAsUtf8WithEscapes)
{
    const juce::File chosen(juce::String::fromUTF8("/tmp/Müsik \"a\\b\""));
    auto* prefs = Prefs::getInstance();
    prefs->setPath(chosen);
    prefs->save();

    const auto bytes = prefsFile().loadFileAsString().toStdString();
    EXPECT_EQ(bytes, "{\n    \"path\": \"/tmp/M\xc3\xbcsik \\\"a\\\\b\\\"\"\n}");
    EXPECT_EQ(loadedPath(), chosen);
    EXPECT_EQ(Prefs::toJson("x"), nlohmann::json({{"path", "x"}}));
}

TEST_F(Preferences, AFolderWherePreferencesBelongIsLeftAlone)
{
    prefsFile().createDirectory();
    prefsFile().getChildFile("inside").create();
    EXPECT_EQ(loadedPath(), defaultFolder());

    // The choice cannot be saved: the caller hears of it, and it holds for the session.
    auto* prefs = Prefs::getInstance();
    prefs->setPath(juce::File("/tmp/chosen"));
    EXPECT_FALSE(prefs->save());
    EXPECT_EQ(prefs->getPath(), juce::File("/tmp/chosen"));
    EXPECT_TRUE(prefsFile().getChildFile("inside").existsAsFile());
}

TEST_F(Preferences, PathCanBeReadWhileAnotherThreadSetsIt)
{
    auto* prefs = Prefs::getInstance();
    const juce::File a("/tmp/a-folder"), b("/tmp/b-folder-with-a-longer-name");
    prefs->setPath(a);
    std::atomic<bool> done {false};
    std::thread writer([&]
                       {
                           for (int i = 0; i < 20000; ++i)
                               prefs->setPath(i % 2 ? a : b);
                           done = true;
                       });
    // No early return while the writer runs: a failure is recorded and reported after the join.
    bool onlyWholePaths = true;
    while (! done)
    {
        const auto p = prefs->getPath();
        onlyWholePaths = onlyWholePaths && (p == a || p == b);
    }
    writer.join();
    EXPECT_TRUE(onlyWholePaths);
}
