#pragma once

#include "webview/EditorHolder.h"
#include "webview/OptionalComp.h"

namespace QB::GUI::WebView
{

// The web app container: the splash image on a dark background until the home page has loaded;
// the browser is laid out just outside the visible area until then (still visible, so its page
// keeps loading), and fills the container from that moment on. When the browser cannot run, a
// message with "Try again" (a rebuild) takes the place of both.
class App : public juce::Component
{
public:
    App(View::Setup setup, bool showNavBar);
    ~App() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    View& getView() noexcept { return editor.getView(); }

    // Runs after every finished load of a home-origin page; the first time right after the
    // browser has come into view.
    void setOnHomeLoad(std::function<void()> hook) { onHomeLoad = std::move(hook); }

private:
    void showHome();
    // Splash gone, browser in view; only the first call does anything.
    void bringIntoView();
    // The browser has given up: the reason replaces splash and page, with a way to try again.
    void showFailure();

    std::function<void()> onHomeLoad = [] {};
    bool homeShown = false;
    EditorHolder editor;
    OptionalComp splash;
    OptionalComp failure;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(App)
};

} // namespace QB::GUI::WebView
