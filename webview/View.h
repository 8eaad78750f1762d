#pragma once

#include "browser/WebBrowserComponent.h"
#include "webview/Commands.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace QB::GUI::WebView
{

// The embedded browser showing the web app, and the page's bridge to the shell: the page calls
// the native function "query" with {"command", "payload"}; the command added under that name
// runs on a bridge worker, and its result resolves the page's call. Commands in turn (the
// exports) queue on one worker of their own, so every other command answers at once beside
// them. Events go the other way through call() and callOnPage().
class View : public QB::Browser::WebBrowserComponent
{
public:
    // What the owner decides before the browser is built.
    struct Setup
    {
        juce::String homeUrl;
        Commands commands;
        // Asked for every request: true logs the payload too (a marker may appear at run time).
        std::function<bool()> logPayloads = [] { return false; };
        // Throws this View and everything around it away and builds them anew.
        std::function<void()> rebuild = [] {};
        // Message thread: the page shown has been replaced (reload, navigation, a new helper).
        // Its commands in turn that have not started are dropped; what runs is the owner's to stop.
        std::function<void()> pageLeft = [] {};
        // The inspector (F12, Ctrl+Shift+I, the context menu) and the page's console on stderr.
        bool developerTools = false;
    };

    // Does not navigate: the owner sets its hooks first, then calls goHome().
    explicit View(Setup setup);
    // Waits up to a minute for bridge work in progress before anything is torn down.
    ~View() override;

    void goHome();
    const juce::String& getHomeUrl() const noexcept { return homeUrl; }

    // Runs window.document[eventName](data) in the page. Any thread; on the message thread the
    // script is handed to the browser before this returns, otherwise it follows later. Only a
    // page of the home origin gets it: the check runs in the page itself, so a page that has
    // replaced the web app in the meantime does not.
    void call(const juce::String& eventName, const nlohmann::json& data,
              EvaluationCallback callback = [](EvaluationResult) {});
    // The same, but only while `page` (a command's caller) is still shown: work a page started
    // never reports to the page loaded after it.
    void callOnPage(std::uint64_t page, const juce::String& eventName, const nlohmann::json& data);
    // Whether `page` is still the one shown. Any thread.
    bool isShown(std::uint64_t page) const { return shownPage->load() == page; }

    // Calls the rebuild hook, which deletes this View: nothing of it is touched afterwards.
    void rebuild();

    // Message thread: every finished load, and every one of a page of the home address's origin
    // (exactly: scheme, host and port, as for the page's calls).
    void setOnUrlLoaded(std::function<void(const juce::String&)> hook) { urlLoaded = std::move(hook); }
    void setOnHomeLoaded(std::function<void()> hook) { homeLoaded = std::move(hook); }
    // Message thread: the offline page has finished loading in place of a page that failed.
    void setOnOfflinePageShown(std::function<void()> hook) { offlinePageShown = std::move(hook); }

    void pageFinishedLoading(const juce::String& url) override;
    bool pageLoadHadNetworkError(const juce::String& errorText) override;
    void newWindowAttemptingToLoad(const juce::String& newURL) override;
    void pageReplaced() override;

private:
    static Options getOptions(View* view, const juce::String& homeUrl, bool developerTools);
    void query(const juce::Array<juce::var>& args, const std::function<void(juce::var)>& completion);
    void evaluateEvent(std::optional<std::uint64_t> page, const juce::String& eventName, const nlohmann::json& data,
                       EvaluationCallback callback);

    const juce::String homeUrl;
    const Commands commands;
    const std::function<bool()> logPayloads;
    const std::function<void()> rebuildHook;
    const std::function<void()> pageLeft;
    std::function<void(const juce::String&)> urlLoaded = [](const juce::String&) {};
    std::function<void()> homeLoaded = [] {};
    std::function<void()> offlinePageShown = [] {};

    juce::String offlinePageAddress() const;
    // The last page that finished loading was the offline page.
    bool showingOfflinePage = false;

    juce::TemporaryFile offlinePageFile { ".html" };
    // Counts the jobs not yet finished, so the destructor can wait for none. Shared with the jobs,
    // which copy all they use: one that outlasts the wait touches nothing of this View.
    struct PendingJobs;
    std::shared_ptr<PendingJobs> pending;
    // The page shown, as the workers see it: a command in turn whose page has gone is not run.
    std::shared_ptr<std::atomic<std::uint64_t>> shownPage;
    juce::ThreadPool atOncePool { 1 };
    juce::ThreadPool inTurnPool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(View)
};

} // namespace QB::GUI::WebView
