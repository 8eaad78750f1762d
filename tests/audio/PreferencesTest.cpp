#include "Helpers.h"

#include "audio/Preferences.h"

#include <sys/stat.h>

using namespace QB::Audio;
using namespace QB::Test;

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
    Preferences::deleteInstance();
    return Preferences::getInstance()->getPath();
}

std::string expectedText(const juce::File& folder)
{
    return "{\n    \"path\": \"" + folder.getFullPathName().toStdString() + "\"\n}";
}

} // namespace

TEST(Preferences, FirstRunUsesTheMusicFolderAndSavesItAtShutdown)
{
    ASSERT_TRUE(home().getFullPathName().contains("qb-engine-test")); // the sandbox, never the real home
    EXPECT_FALSE(prefsFile().exists());
    EXPECT_EQ(Preferences::getInstance()->getPath(), defaultFolder());
    EXPECT_FALSE(defaultFolder().exists()); // not created until an export writes into it

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder()));
}

TEST(Preferences, UnusableFilesFallBackToTheDefaultAndAreOverwritten)
{
    for (const char* text : {"{\"path\": 5}", "[\"/x\"]", "not json", "", "{\"other\": \"/x\"}", "{\"path\": null}",
                             "{\"path\": \"\"}", "{\"path\": \"relative/folder\"}"})
    {
        prefsFile().getParentDirectory().createDirectory();
        prefsFile().replaceWithText(text);
        EXPECT_EQ(loadedPath(), defaultFolder()) << text;
        Preferences::deleteInstance();
        EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder())) << text;
    }
}

TEST(Preferences, OnlyASmallRegularFileWithAUtf8PathIsRead)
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
    Preferences::deleteInstance();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), expectedText(defaultFolder())); // replaced, not written into
}

TEST(Preferences, StoredFolderIsUsedUnchangedEvenIfMissing)
{
    prefsFile().getParentDirectory().createDirectory();
    prefsFile().replaceWithText("{\"path\": \"/nowhere/yet\", \"extra\": 1}");
    EXPECT_EQ(loadedPath(), juce::File("/nowhere/yet"));
    Preferences::deleteInstance();
    EXPECT_EQ(prefsFile().loadFileAsString().toStdString(), "{\n    \"path\": \"/nowhere/yet\"\n}");
}

TEST(Preferences, ChoiceIsSavedAsUtf8WithEscapes)
{
    const juce::File chosen(juce::String::fromUTF8("/tmp/Müsik \"a\\b\""));
    auto* prefs = Preferences::getInstance();
    prefs->setPath(chosen);
    prefs->save();

    const auto bytes = prefsFile().loadFileAsString().toStdString();
    EXPECT_EQ(bytes, "{\n    \"path\": \"/tmp/M\xc3\xbcsik \\\"a\\\\b\\\"\"\n}");
    EXPECT_EQ(loadedPath(), chosen);
    EXPECT_EQ(Preferences::toJson("x"), nlohmann::json({{"path", "x"}}));
}

TEST(Preferences, AFolderWherePreferencesBelongIsLeftAlone)
{
    prefsFile().createDirectory();
    prefsFile().getChildFile("inside").create();
    EXPECT_EQ(loadedPath(), defaultFolder());

    // The choice cannot be saved: the caller hears of it, and it holds for the session.
    auto* prefs = Preferences::getInstance();
    prefs->setPath(juce::File("/tmp/chosen"));
    EXPECT_FALSE(prefs->save());
    EXPECT_EQ(prefs->getPath(), juce::File("/tmp/chosen"));
    EXPECT_TRUE(prefsFile().getChildFile("inside").existsAsFile());
}

TEST(Preferences, PathCanBeReadWhileAnotherThreadSetsIt)
{
    auto* prefs = Preferences::getInstance();
    const juce::File a("/tmp/a-folder"), b("/tmp/b-folder-with-a-longer-name");
    std::atomic<bool> done {false};
    std::thread writer([&]
                       {
                           for (int i = 0; i < 20000; ++i)
                               prefs->setPath(i % 2 ? a : b);
                           done = true;
                       });
    while (! done)
    {
        const auto p = prefs->getPath();
        ASSERT_TRUE(p == a || p == b || p == defaultFolder());
    }
    writer.join();
}
