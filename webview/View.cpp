#include "webview/View.h"

#include "browser/Origin.h"
#include "browser/PageJson.h"
#include "browser/Profile.h"
#include "resources/Log.h"
#include "resources/Resources.h"
#include "resources/TextFile.h"
#include "resources/Utf8.h"
#include "webview/Bridge.h"
#include "webview/MessageThread.h"
#include "webview/SystemOpener.h"

#include <condition_variable>
#include <iostream>
#include <mutex>

namespace QB::GUI::WebView
{

namespace
{
// One write per line, so lines from the message thread and the worker never interleave.
void printLine(const std::string& text)
{
    std::cout << text + "\n" << std::flush;
}

juce::String offlinePageText()
{
    const auto page = getResource("no-internet-page.html");
    if (page.size <= 0 || page.data == nullptr)
        return {};
    return utf8({ page.data, size_t(page.size) });
}
} // namespace

struct View::PendingJobs
{
    void add()
    {
        const std::lock_guard<std::mutex> hold(lock);
        ++count;
    }

    void finish()
    {
        const std::lock_guard<std::mutex> hold(lock);
        --count;
        none.notify_all();
    }

    void waitForNone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock);
        none.wait_for(hold, limit, [this] { return count == 0; });
    }

    std::mutex lock;
    std::condition_variable none;
    int count = 0;
};

View::View(Setup setup)
    : WebBrowserComponent(getOptions(this, setup.homeUrl, setup.developerTools)),
      homeUrl(setup.homeUrl),
      commands(std::move(setup.commands)),
      logPayloads(std::move(setup.logPayloads)),
      rebuildHook(std::move(setup.rebuild)),
      pageLeft(std::move(setup.pageLeft)),
      pending(std::make_shared<PendingJobs>()),
      shownPage(std::make_shared<std::atomic<std::uint64_t>>(getPage()))
{
    // Replies and events may be scheduled from the worker; they hold weak references to this
    // View. Creating the shared weak-reference record here, on the message thread, keeps later
    // copies on the worker free of races.
    juce::Component::SafePointer<View> warmUp(this);

    writeTextFile(offlinePageFile.getFile(), offlinePageText());

    // A new helper starts with an empty page; the web app is what belongs there.
    onHelperRestarted = [this] { goHome(); };
}

View::~View()
{
    pending->waitForNone(std::chrono::minutes(1));
    inTurnPool.removeAllJobs(true, 1000);
    atOncePool.removeAllJobs(true, 1000);
}

void View::goHome()
{
    if (homeUrl.isNotEmpty())
        goToURL(homeUrl);
}

void View::rebuild()
{
    // The hook deletes this View: call a copy, and touch no member after it.
    auto hook = rebuildHook;
    hook();
}

View::Options View::getOptions(View* view, const juce::String& home, bool developerTools)
{
    return Options()
        .withBackend(Options::Backend::webview2)
        .withNativeIntegrationEnabled()
        // The user's own folders: cookies and site data survive a restart and nobody else can
        // read them.
        .withWinWebView2Options(Options::WinWebView2().withUserDataFolder(
            QB::Browser::xdgDataHome().getChildFile("Quibbet/WebKit")))
        .withCacheFolder(QB::Browser::xdgCacheHome().getChildFile("Quibbet/WebKit"))
        .withNativeFunction("query",
                            [view](const juce::Array<juce::var>& args, NativeFunctionCompletion completion)
                            { view->query(args, completion); })
        // Only the web app's own pages, in the top frame, may call "query".
        .withTrustedOrigin(home)
        .withDeveloperToolsEnabled(developerTools);
}

void View::query(const juce::Array<juce::var>& args, const std::function<void(juce::var)>& completion)
{
    if (args.isEmpty())
    {
        completion(Bridge::failedReply());
        return;
    }

    const auto& envelope = args.getReference(0);
    const auto command = envelope.getProperty("command", {}).toString();
    const auto payload = envelope.getProperty("payload", {});

    printLine(command.toStdString());

    const auto* entry = commands.find(command);
    if (entry == nullptr)
        return; // the page's call never settles, as for any unknown native command

    const auto page = getPage();
    const auto queued = juce::Time::getMillisecondCounterHiRes();
    pending->add();
    auto& pool = entry->inTurn ? inTurnPool : atOncePool;
    pool.addJob([command, handler = entry->run, inTurn = entry->inTurn, page, queued, shown = shownPage,
                 log = logPayloads, pending = pending, payload, completion,
                 view = juce::Component::SafePointer<View>(this)]
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto seconds = [](double ms) { return juce::String(ms / 1000.0, 3) + " s"; };
        const auto times = [&] { return " in " + seconds(juce::Time::getMillisecondCounterHiRes() - started)
                                        + " after waiting " + seconds(started - queued); };
        if (inTurn && shown->load() != page)
        {
            // Its page has gone: nobody is left to answer, and its work is not wanted.
            Log::write("command " + command + ": dropped after waiting " + seconds(started - queued)
                       + ", its page has gone");
            pending->finish();
            return;
        }
        juce::var reply;
        try
        {
            const auto parsed = Browser::PageJson::toJson(payload);
            if (log())
                printLine(parsed.dump(4));
            reply = Bridge::toReply(handler(parsed, page));
            Log::write("command " + command + ": done" + times());
        }
        catch (const std::exception& e)
        {
            Log::write("command " + command + ": failed" + times() + ": " + e.what());
            reply = Bridge::failedReply();
        }
        catch (...)
        {
            Log::write("command " + command + ": failed" + times());
            reply = Bridge::failedReply();
        }

        juce::MessageManager::callAsync([view, completion, reply]
        {
            if (view != nullptr)
                completion(reply);
        });
        pending->finish();
    });
}

void View::pageReplaced()
{
    shownPage->store(getPage());
    pageLeft();
}

void View::callOnPage(std::uint64_t page, const juce::String& eventName, const nlohmann::json& data)
{
    evaluateEvent(page, eventName, data, [](EvaluationResult) {});
}

void View::call(const juce::String& eventName, const nlohmann::json& data, EvaluationCallback callback)
{
    evaluateEvent(std::nullopt, eventName, data, std::move(callback));
}

void View::evaluateEvent(std::optional<std::uint64_t> page, const juce::String& eventName, const nlohmann::json& data,
                         EvaluationCallback callback)
{
    runOnMessageThread([view = juce::Component::SafePointer<View>(this), page, eventName, data, callback]
    {
        if (view == nullptr)
            return;

        const auto origin = QB::Browser::webOrigin(view->homeUrl);
        if (origin.isEmpty())
            return;

        juce::String script;
        try
        {
            script = "if (window.location.origin === " + juce::JSON::toString(origin) + ") {\n"
                   + Bridge::eventScript(eventName, data) + "\n}";
        }
        catch (const std::exception& e)
        {
            // Data the JSON writer rejects (text that is not UTF-8): the event is not sent.
            if (callback)
                callback(EvaluationResult(EvaluationResult::Error { EvaluationResult::Error::Type::unknown, e.what() }));
            return;
        }
        if (page)
            view->evaluateJavascriptOnPage(*page, script, callback);
        else
            view->evaluateJavascript(script, callback);
    });
}

void View::pageFinishedLoading(const juce::String& url)
{
    urlLoaded(url);
    showingOfflinePage = url.startsWith(offlinePageAddress());
    // The same rule as for the page's calls: a foreign page that merely names the home address
    // (a redirect's "next=" parameter) is not the web app.
    if (QB::Browser::isTrustedOrigin(url, { homeUrl }))
        homeLoaded();
    else if (showingOfflinePage)
        offlinePageShown();
}

juce::String View::offlinePageAddress() const
{
    return juce::URL(offlinePageFile.getFile()).toString(false);
}

bool View::pageLoadHadNetworkError(const juce::String& errorText)
{
    // Without the file there is nothing to show; sending the browser there would fail again.
    if (! offlinePageFile.getFile().existsAsFile())
        return true;

    // The offline page's own return failed (the web app still answers with a server error): it
    // is still shown and keeps asking, at its own pace; loading it again would restart that.
    if (showingOfflinePage && errorText != pageCrashedError)
        return false;

    // The page probes the home address and returns there once it answers; after a page that
    // kept crashing it waits for the user instead.
    auto address = offlinePageAddress() + "?home=" + juce::URL::addEscapeChars(homeUrl, true);
    if (errorText == pageCrashedError)
        address << "&auto=0";
    goToURL(address);
    return false;
}

void View::newWindowAttemptingToLoad(const juce::String& newURL)
{
    if (const auto address = systemOpenerAddress(newURL))
    {
        Log::write("new window: " + newURL + " handed to the system opener");
        openWithSystemOpener(*address);
    }
    else
    {
        Log::write("new window refused: " + newURL);
    }
}

} // namespace QB::GUI::WebView
