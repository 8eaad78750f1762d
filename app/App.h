#pragma once

#include "browser/DesktopScale.h"
#include "resources/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QB::Apps
{

// The application object: owns the one main window. No menu, no command line, no instance check.
class App : public juce::JUCEApplication
{
public:
    ~App() override { window.reset(); }

    const juce::String getApplicationName() override { return "Quibbet"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) override
    {
        Log::write("start: Quibbet " + getApplicationVersion());
        // Before the first window, so the window and the page inside it share one scale.
        Browser::applyDesktopScale();
        createWindow();
    }
    void shutdown() override { window.reset(); }
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override { juce::JUCEApplicationBase::quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    virtual void createWindow() = 0;

protected:
    std::unique_ptr<juce::DocumentWindow> window;
};

// The application for one window type, built with its default constructor.
template <typename WindowType>
class Basic : public App
{
public:
    void createWindow() override
    {
        window.reset();
        window = std::make_unique<WindowType>();
    }
};

} // namespace QB::Apps
