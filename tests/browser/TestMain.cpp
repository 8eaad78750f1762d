// Tests run on the message thread with JUCE's GUI initialised; they pump the message loop
// themselves while waiting for the browser.
#include "XErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // Listing the tests (CTest's discovery at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    juce::ScopedJuceInitialiser_GUI gui;
    QB::Test::installForgivingXErrorHandler();
    return RUN_ALL_TESTS();
}
