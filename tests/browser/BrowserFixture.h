#pragma once

#include "browser/WebBrowserComponent.h"
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace QB::Test
{

// Pumps the message loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

inline HttpResponse response(const std::string& contentType, const std::string& body)
{
    HttpResponse r;
    r.contentType = contentType;
    r.body = body;
    return r;
}

// A browser component that records what its hooks were told.
class RecordingBrowser : public QB::Browser::WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad(const juce::String& url) override { aboutToLoad.add(url); return allowLoad(url); }
    void pageFinishedLoading(const juce::String& url) override { finished.add(url); }
    bool pageLoadHadNetworkError(const juce::String& error) override { networkErrors.add(error); return onNetworkError(error); }
    void newWindowAttemptingToLoad(const juce::String& url) override { newWindows.add(url); }
    void windowCloseRequest() override { ++closeRequests; }

    std::function<bool(const juce::String&)> allowLoad = [](const juce::String&) { return true; };
    std::function<bool(const juce::String&)> onNetworkError = [](const juce::String&) { return false; };
    juce::StringArray aboutToLoad, finished, networkErrors, newWindows;
    int closeRequests = 0;
};

// A real window on the (virtual) display with a browser filling it, pages from a loopback
// server that also serves JUCE's frontend library under /juce/.
class BrowserFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the browser (trusting the server's origin) and shows the window.
    void makeBrowser(QB::Browser::WebBrowserComponent::Options options = {});
    QB::Browser::WebBrowserComponent::Options defaultOptions() const;

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        return waitUntil(condition, timeoutMs);
    }
    bool loadAndWait(const std::string& path);

    // Evaluates a script and waits for its outcome.
    std::unique_ptr<QB::Browser::WebBrowserComponent::EvaluationResult> evaluate(const juce::String& script);
    juce::var evaluateValue(const juce::String& script);
    bool waitForScript(const juce::String& condition, int timeoutMs = 20000);

    // The browser's log (each test has its own), events without their times. It records the
    // component's decisions, so a test can wait for "refused" instead of waiting for nothing.
    juce::StringArray logEvents() const;
    bool waitForLog(const juce::String& eventStart, int count = 1, int timeoutMs = 20000);

    // A page whose module script imports JUCE's frontend library and exposes window.callNative.
    static std::string nativePage(const std::string& extraBody = {});
    void servePage(const std::string& path, const std::string& html);

    std::unique_ptr<HttpServer> server;
    juce::File userData;
    juce::String savedStateHome;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<RecordingBrowser> browser;
    std::atomic<int> nativeCalls{0};
};

// Screen pixels and processes, read the way a person's tools would.
juce::Colour screenPixel(int x, int y);
int runCommand(const juce::String& command);
std::vector<int> childProcesses(int parentPid);
bool processAlive(int pid); // false once gone or a zombie
bool waitUntilAllGone(const std::vector<int>& pids); // pumps the message loop meanwhile
int helperProcessId();

} // namespace QB::Test
