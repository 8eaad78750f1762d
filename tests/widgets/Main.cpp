#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Components, the image cache and mouse dispatch need JUCE's GUI side and a message manager.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Run JUCE as the app runs it, a standalone application: on X11 that means thread-safe Xlib
    // and JUCE's own X error handlers (without a window manager some window-manager atoms are
    // missing, and Xlib's default handler would end the process on the first harmless error).
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
