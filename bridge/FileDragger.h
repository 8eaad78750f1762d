#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QB::GUI
{

namespace MusiciansApp
{
class Comp;
}

// Drags files out of the window to other applications (copy only). The main component owns
// one and never shows it.
//
// On this platform the drag does not go through performExternalDragDropOfFiles: the page lives
// in the browser helper's window, and that process holds the pointer grab from the press on, so
// JUCE's XDND source cannot take the pointer (its grab is refused). The browser helper starts
// the drag itself instead (text/uri-list, copy only), and refuses when button 1 is no longer
// down, so a quick click leaves no drag waiting for the next one.
class FileDragger : public juce::Component, public juce::DragAndDropContainer
{
public:
    explicit FileDragger(MusiciansApp::Comp& owner);
    ~FileDragger() override;

    // Any thread; returns without waiting for the drag, which starts on the message thread.
    // The paths are copied, in order.
    void start(const juce::StringArray& files) const;

private:
    MusiciansApp::Comp& comp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FileDragger)
};

} // namespace QB::GUI
