// Tests run on the message thread with JUCE's GUI initialised; they pump the message loop
// themselves while waiting for the browser.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// JUCE installs a forgiving X error handler only in a JUCEApplication; without one, Xlib's
// default handler exits on the first harmless error (e.g. a property JUCE sets with an atom
// that no window manager has created under Xvfb).
int logXError(Display*, XErrorEvent* e)
{
    if (e->error_code == BadAtom && e->request_code == 20) // GetProperty of a window manager atom
        return 0;
    std::fprintf(stderr, "X error %d (request %d.%d) on resource 0x%lx\n", int(e->error_code), int(e->request_code),
                 int(e->minor_code), e->resourceid);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // Listing the tests (CTest's discovery at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    juce::ScopedJuceInitialiser_GUI gui;
    XSetErrorHandler(logXError);
    return RUN_ALL_TESTS();
}
