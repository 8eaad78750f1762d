#pragma once

// The main of every test process that needs JUCE's GUI: components, the message loop, X windows.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace QB::Test
{

// Runs the tests on the main thread, which becomes JUCE's message thread; tests pump the message
// loop themselves while they wait. `afterStart` runs once the GUI is up.
inline int runWithGui(int argc, char** argv, void (*afterStart)() = nullptr)
{
    ::testing::InitGoogleTest(&argc, argv);

    // Listing the tests (CTest's discovery at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Count as a standalone program, as the real one does: on X11 that means thread-safe Xlib and
    // JUCE's own X error handlers (without a window manager some of its requests fail harmlessly,
    // and Xlib's default handler would end the process).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    if (afterStart != nullptr)
        afterStart();
    return RUN_ALL_TESTS();
}

} // namespace QB::Test
