// The command tests run in a sandbox HOME and TMPDIR of their own, so the preferences, the
// music folder and the temporary sources never touch the real ones.
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/qb-bridge-test-XXXXXX";
    const char* sandbox = ::mkdtemp(pattern);
    if (sandbox == nullptr)
        return 1;
    const std::string home = std::string(sandbox) + "/home", tmp = std::string(sandbox) + "/tmp";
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
