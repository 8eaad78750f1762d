#include "webview/App.h"

#include "resources/Log.h"
#include "webview/ImageComp.h"
#include "webview/StartFailure.h"

#include <iostream>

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
    getView().onHelperDied = [this] { showFailure(); };
    addChildComponent(failure);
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

void App::showFailure()
{
    const auto sentence = "Quibbet cannot show the web app: " + getView().getHelperFailure()
                          + ". The log is " + Log::file().getFullPathName() + ".";
    std::cerr << sentence << std::endl;
    Log::write(sentence);

    // The rebuild deletes this container: it runs after the click has been handled.
    juce::Component::SafePointer<View> view(&getView());
    failure.set(new StartFailure(sentence, [view]
    {
        juce::MessageManager::callAsync([view] { if (view != nullptr) view->rebuild(); });
    }));
    splash.set(nullptr);
    homeShown = false;
    failure.setVisible(true);
    failure.toFront(false);
    resized();
}

void App::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF0E0E11));
}

void App::resized()
{
    failure.setBounds(getLocalBounds());
    splash.setSize(1000, 600);
    splash.setTopLeftPosition(getWidth() / 2 - 500, getHeight() / 2 - 300);

    if (homeShown)
        editor.setBounds(0, 0, getWidth(), getHeight());
    else
        editor.setBounds(getWidth(), getHeight(), getWidth(), getHeight());
}

} // namespace QB::GUI::WebView
