#include "Helpers.h"

#include "audio/Preferences.h"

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
    Prefs::getInstance()->save();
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
