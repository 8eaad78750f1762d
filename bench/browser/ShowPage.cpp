// browser_show_page URL: our browser component (the helper process embedded over XEmbed, as in
// the app) in a JUCE window of 800x600 showing URL, until SIGTERM. bench/browser/draw.py
// measures it against browser_bare_window.
#include "browser/WebBrowserComponent.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace
{
std::atomic<bool> stop { false };
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: browser_show_page URL\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = true; });
    // A standalone program, as the app is: JUCE then installs its own X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;

    const auto data = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-show-page", "");
    using Browser = QB::Browser::WebBrowserComponent;
    {
        Browser browser(Browser::Options {}.withWinWebView2Options(Browser::Options::WinWebView2 {}.withUserDataFolder(data)));
        juce::Component window;
        window.setBounds(0, 0, 800, 600);
        browser.setBounds(window.getLocalBounds());
        window.addAndMakeVisible(browser);
        window.addToDesktop(0);
        window.setVisible(true);
        browser.goToURL(argv[1]);
        // The loop sleeps between events, so what it costs is the embedding's own work.
        while (! stop)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        window.removeAllChildren();
    }
    data.deleteRecursively();
    return 0;
}
