#pragma once

// The main of a test process that must never touch the real home folder: HOME and TMPDIR
// point into a fresh folder of its own (preferences, music folder, temporary sources), which
// goes away with the process.
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace QB::Test
{

inline int runInSandbox(int argc, char** argv, const char* name)
{
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    const char* sandbox = ::mkdtemp(pattern.data());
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

} // namespace QB::Test
