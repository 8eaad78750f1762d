#pragma once

#include "app/Signals.h"
#include "browser/DesktopScale.h"
#include "browser/XEventPump.h"
#include "resources/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QB::Apps
{

// The application object: owns the one main window. No menu, no command line, no instance
// check; every other callback keeps JUCE's default.
class App : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Quibbet"; }
    const juce::String getApplicationVersion() override { return QB_VERSION; }
    void initialise(const juce::String&) override
    {
        Log::write("start: Quibbet " + getApplicationVersion());
        signals = std::make_unique<QuitOnSignals>();
        // Before the first window, so the window and the page inside it share one scale.
        Browser::applyDesktopScale();
        xEvents = std::make_unique<Browser::XEventPump>();
        createWindow();
    }
    void shutdown() override
    {
        window.reset();
        xEvents.reset();
        signals.reset();
    }
    // JUCE's default asserts in debug builds; an exception that got this far is already lost.
    void unhandledException(const std::exception*, const juce::String&, int) override {}

private:
    void createWindow();

    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<QuitOnSignals> signals;
    std::unique_ptr<Browser::XEventPump> xEvents;
};

} // namespace QB::Apps
