#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QB::GUI::WebView
{

// What the window shows in place of the splash when the browser cannot run: one sentence on
// what failed and where the log is, and a "Try again" button.
class StartFailure : public juce::Component
{
public:
    StartFailure(const juce::String& sentence, std::function<void()> tryAgain);

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::Label message;
    juce::TextButton retry { "Try again" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StartFailure)
};

} // namespace QB::GUI::WebView
