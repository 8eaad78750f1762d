// A minimal app hosting one browser component, for tests that kill the app outright.
// Usage: qb_browser_host_probe USER_DATA_FOLDER URL READY_FILE
// Loads URL, creates READY_FILE once it has finished, then runs until killed.
#include "browser/WebBrowserComponent.h"
#include "tests/browser/XErrors.h"

namespace
{
class Probe : public QB::Browser::WebBrowserComponent
{
public:
    Probe(const Options& o, juce::File ready) : WebBrowserComponent(o), readyFile(std::move(ready)) {}
    void pageFinishedLoading(const juce::String&) override { readyFile.create(); }

private:
    juce::File readyFile;
};
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;

    juce::ScopedJuceInitialiser_GUI gui;
    QB::Test::installForgivingXErrorHandler();

    using Options = QB::Browser::WebBrowserComponent::Options;
    juce::Component window;
    window.setBounds(0, 0, 400, 300);
    Probe browser(Options{}.withWinWebView2Options(Options::WinWebView2{}.withUserDataFolder(juce::File(argv[1]))),
                  juce::File(argv[3]));
    browser.setBounds(window.getLocalBounds());
    window.addAndMakeVisible(browser);
    window.addToDesktop(0);
    window.setVisible(true);
    browser.goToURL(argv[2]);

    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
