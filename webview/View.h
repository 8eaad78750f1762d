#pragma once

#include "browser/WebBrowserComponent.h"
#include "webview/Request.h"

#include <functional>
#include <map>

namespace QB::GUI::WebView
{

// The embedded browser showing the web app, and the page's bridge to the shell: the page calls
// the native function "query" with {"command", "payload"}; the handler registered under that
// command runs on the single "Pool" worker, and its result resolves the page's call. Events go
// the other way through call().
class View : public QB::Browser::WebBrowserComponent
{
public:
    using Handler = std::function<void(Request&)>;

    // Does not navigate: the owner registers the handlers first, then goes to homeUrl.
    explicit View(const juce::String& homeUrl);
    // Waits up to about a minute for bridge work in progress before anything is torn down.
    ~View() override;

    // Runs window.document[eventName](data) in the page. Any thread; on the message thread the
    // script is handed to the browser before this returns, otherwise it follows later. Only a
    // page of the home origin gets it: the check runs in the page itself, so a page that has
    // replaced the web app in the meantime does not.
    void call(const juce::String& eventName, const nlohmann::json& data,
              EvaluationCallback callback = [](EvaluationResult) {});

    std::function<void(const juce::String&)> urlLoaded = [](const juce::String&) {};
    // Every finished load of a page of the home address's origin (exactly: scheme, host, port).
    std::function<void()> homeLoaded = [] {};
    // The offline page has finished loading in place of a page that failed.
    std::function<void()> offlinePageShown = [] {};
    std::function<void()> reloadFunc = [] {};
    // Filled while the owner is built, before the first page; never changed afterwards, so the
    // worker reads it without a lock.
    std::map<juce::String, Handler> handlers;
    juce::String homeUrl;

    void pageFinishedLoading(const juce::String& url) override;
    bool pageLoadHadNetworkError(const juce::String& errorText) override;
    void newWindowAttemptingToLoad(const juce::String& newURL) override;

private:
    static Options getOptions(View* view, const juce::String& homeUrl);
    void query(const juce::Array<juce::var>& args, const std::function<void(juce::var)>& completion);

    juce::String offlinePageAddress() const;

    juce::TemporaryFile offlinePageFile { ".html" };
    juce::ThreadPool jobPool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(View)
};

} // namespace QB::GUI::WebView
