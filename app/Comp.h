#pragma once

#include "webview/App.h"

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

    // The bridge commands' state goes here, before webApp, so that the container (and with it the
    // browser, which waits for running commands) is destroyed first: chooser, exportLock,
    // preparedFiles, sourceCache, fileDragger.

    WebView::App webApp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Comp)
};

} // namespace QB::GUI::MusiciansApp
