#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QB::GUI
{

// Drags files out of the window to other applications (copy only). The main component owns
// one and never shows it; it hands in what starts the drag, so this layer needs nothing of it.
//
// On this platform the drag does not go through performExternalDragDropOfFiles: the page lives
// in the browser helper's window, and that process holds the pointer grab from the press on, so
// JUCE's XDND source cannot take the pointer (its grab is refused). The browser helper starts
// the drag itself instead (text/uri-list, copy only), and refuses when button 1 is no longer
// down, so a quick click leaves no drag waiting for the next one.
class FileDragger : public juce::Component
{
public:
    using StartDrag = std::function<void(const juce::StringArray& files)>;

    // startDrag runs on the message thread, never after this dragger is gone.
    explicit FileDragger(StartDrag startDrag);
    ~FileDragger() override;

    // Any thread; returns without waiting for the drag, which starts on the message thread.
    // The paths are copied, in order.
    void start(const juce::StringArray& files) const;

private:
    const StartDrag startDrag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FileDragger)
};

} // namespace QB::GUI
