#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QB::GUI
{

// The main window: native title bar, resizable, sized by its content, which it owns. Any close
// request ends the program. It opens at the content's size when that fits the screen's work
// area with the frame, else at the largest size of the same shape that does, with the frame
// and title bar on screen.
struct Window : juce::DocumentWindow, private juce::Timer
{
    // An empty title becomes "Quibbet".
    Window(const juce::String& title, std::unique_ptr<juce::Component> content);

    void userTriedToCloseWindow() override;

private:
    // Sizes and places the window for a frame of this size.
    void fitToScreen(juce::BorderSize<int> frame);
    void timerCallback() override;

    juce::Point<int> preferredSize;
    int framePolls = 0;
};

} // namespace QB::GUI
