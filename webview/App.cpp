#include "webview/App.h"

#include "webview/ImageComp.h"

namespace QB::GUI::WebView
{

App::App(View::Setup setup, bool showNavBar)
    : editor(std::move(setup), showNavBar)
{
    addAndMakeVisible(editor);
    addAndMakeVisible(splash);
    splash.set(new ImageComp("Quibbet Splash Screen.png"));
    getView().setOnHomeLoaded([this] { showHome(); });
    // Without a network the offline page is what there is to see; hidden, the app looks frozen.
    getView().setOnOfflinePageShown([this] { bringIntoView(); });
}

App::~App() = default;

void App::showHome()
{
    bringIntoView();
    // A reloaded web app has forgotten what it was told: every home load hears it again.
    onHomeLoad();
}

void App::bringIntoView()
{
    // The splash slot is filled exactly until the browser first comes into view.
    if (splash.getNumChildComponents() == 0)
        return;

    splash.set(nullptr);
    homeShown = true;
    resized();
}

void App::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF0E0E11));
}

void App::resized()
{
    splash.setSize(1000, 600);
    splash.setTopLeftPosition(getWidth() / 2 - 500, getHeight() / 2 - 300);

    if (homeShown)
        editor.setBounds(0, 0, getWidth(), getHeight());
    else
        editor.setBounds(getWidth(), getHeight(), getWidth(), getHeight());
}

} // namespace QB::GUI::WebView
