#pragma once

#include "webview/OptionalComp.h"

namespace QB::GUI::MusiciansApp
{

// The main window's content. Holds the current main component and can throw it away and build a
// new one in place (the rebuild), while the window stays.
struct CompHolder : juce::Component
{
    CompHolder();
    ~CompHolder() override;

    void resized() override;

    // Chooses the start address from the markers anew and replaces the main component.
    void recreate();

private:
    OptionalComp slot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CompHolder)
};

} // namespace QB::GUI::MusiciansApp
