#pragma once

#include "audio/Exports.h"
#include "bridge/FileDragger.h"
#include "webview/App.h"

#include <memory>

namespace QB::GUI::MusiciansApp
{

// The main component: the web app container with the embedded browser, and the state of the
// bridge commands. One per generation; a rebuild replaces it whole.
class Comp : public juce::Component, public juce::DragAndDropContainer
{
public:
    // Builds everything, registers the bridge commands, then asks for url: the first navigation.
    explicit Comp(const juce::String& url);
    ~Comp() override;

    void resized() override;

    // Tells the page the download folder ("onDownloadDefaultPathSet"). Any thread.
    void sendDefaultPath();
    // Drags the files recorded under `key` out of the window; nothing when there are none.
    // Called on the bridge worker, which alone writes the record, so no lock is needed.
    void dragPreparedFiles(const std::string& key);

private:
    // Opens the folder dialog. Message thread.
    void browseForSaveDir();

    // The bridge commands' state comes before webApp, so that the container (and with it the
    // browser, which waits for running commands) is destroyed first.
    std::unique_ptr<juce::FileChooser> chooser;
    juce::CriticalSection exportLock; // guards preparedFiles and sourceCache
    Audio::PreparedFiles preparedFiles;
    Audio::Sources sourceCache;
    FileDragger fileDragger;

public:
    WebView::App webApp;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Comp)
};

} // namespace QB::GUI::MusiciansApp
