// Every engine test process gets its own HOME and TMPDIR in a fresh folder, so preferences,
// music folder and temporary sources never touch the real ones and can be inspected.
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/qb-engine-test-XXXXXX";
    const char* sandbox = ::mkdtemp(pattern);
    if (sandbox == nullptr)
        return 1;
    const std::string home = std::string(sandbox) + "/home";
    const std::string tmp = std::string(sandbox) + "/tmp";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    juce::File(home).createDirectory();
    juce::File(tmp).createDirectory();

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();

    juce::DeletedAtShutdown::deleteAll();
    juce::File(sandbox).deleteRecursively();
    return status;
}
