#pragma once

#include "audio/ExportSession.h"
#include "bridge/ExportCommands.h"
#include "bridge/FileDragger.h"
#include "webview/App.h"

#include <functional>
#include <memory>

namespace QB::GUI::MusiciansApp
{

// The main component: the web app container with the embedded browser, and the bridge commands
// it registers. One per generation; a rebuild replaces it whole.
class Comp : public juce::Component
{
public:
    // Builds everything with the bridge commands in place, then asks for url: the first
    // navigation. The navigation bar's rebuild button calls `rebuild`.
    Comp(const juce::String& url, std::function<void()> rebuild);
    ~Comp() override;

    void resized() override;

    // Tells the page the download folder ("onDownloadDefaultPathSet"). Any thread.
    void sendDefaultPath();

private:
    WebView::View::Setup makeSetup(const juce::String& url, std::function<void()> rebuild);
    Commands::CallingPage callingPage(std::uint64_t page);
    // Drags the files recorded under `key` out of the window; nothing when there are none.
    void dragPreparedFiles(const std::string& key);
    // Opens the folder dialog. Message thread.
    void browseForSaveDir();

    // The export session comes before webApp, so that the container (and with it the browser,
    // which waits for running commands) is destroyed first. The folder dialog belongs to the
    // browser, which shows it.
    Audio::ExportSession exports;
    FileDragger fileDragger;
    WebView::App webApp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Comp)
};

} // namespace QB::GUI::MusiciansApp
