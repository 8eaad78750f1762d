#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QB::GUI
{

// The main window: native title bar, resizable, sized by its content, which it owns. Any close
// request ends the program.
struct Window : juce::DocumentWindow
{
    // An empty title becomes "Quibbet".
    Window(const juce::String& title, std::unique_ptr<juce::Component> content);

    void userTriedToCloseWindow() override;
};

} // namespace QB::GUI
