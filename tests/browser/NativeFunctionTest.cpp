// Native functions called from pages through JUCE's own frontend library (npm package
// juce-framework-frontend-mirror), the origin check, and the helper dying mid-call.
#include "BrowserFixture.h"

#include <csignal>
#include <thread>
#include <unistd.h>

using namespace QB::Test;

// A fixture for pages that use the frontend library; nativePage, nativeCalls and the wait helpers
// come from BrowserFixture.
class BrowserNative : public BrowserFixture
{
protected:
    // A failed ASSERT inside this void helper only leaves the helper; waiting for
    // window.nativeReady keeps calls from being made before the page reports it is ready.
    void openNativePage(const std::string& extraBody = {})
    {
        servePage("/app.html", nativePage(extraBody));
        makeBrowser(defaultOptions());
        ASSERT_TRUE(loadAndWait("/app.html"));
        ASSERT_TRUE(waitForScript("window.nativeReady"));
    }

    // Calls a native function from the page and waits for the promise to settle.
    juce::var call(const juce::String& expression)
    {
        // Clearing out and settled first keeps an earlier call's result from being read; the
        // trailing 0 makes the evaluation's own result a plain value instead of the promise.
        evaluate("window.out = undefined; window.settled = false; (" + expression
                 + ").then(r => { window.out = r; window.settled = true; }); 0");
        // On a timeout the failure is recorded and window.out, still undefined, is returned.
        EXPECT_TRUE(waitForScript("window.settled")) << expression;
        return evaluateValue("window.out");
    }

    // Everything the page sent before this returns has reached the component: the page's
    // messages and script results travel the same ordered path.
    void drainPageMessages() { evaluate("0"); }
};

TEST_F(BrowserNative, RoundTripCarriesValuesAndText)
{
    openNativePage();
    // The names are sorted in the page, so the order in which functions were registered does not
    // matter.
    EXPECT_EQ(evaluateValue("JSON.stringify(window.__JUCE__.initialisationData.__juce__functions.sort())").toString(),
              R"(["echo","echoTwice","fromWorker"])");

    // Non-ASCII text, quotes, a backslash and a closing script tag, sent as a JSON string literal
    // and expected back unchanged.
    const auto text = juce::String::fromUTF8("h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E \xE2\x80\xA8 '\"\\ </script>");
    EXPECT_EQ(call("callNative('echo', " + juce::JSON::toString(text) + ")").toString(), text);

    const auto object = call("callNative('echo', { n: 1.5, list: [1, 'two', null], nested: { deep: true } })");
    EXPECT_DOUBLE_EQ(double(object["n"]), 1.5);
    EXPECT_EQ(object["list"][1].toString(), "two");
    EXPECT_TRUE(bool(object["nested"]["deep"]));

    EXPECT_EQ(call("callNative('fromWorker', 'abc')").toString(), "worker:abc");
    // echoTwice must settle its promise with 'first'.
    EXPECT_EQ(call("callNative('echoTwice', 'first')").toString(), "first");
    // With no argument the echo comes back void.
    EXPECT_TRUE(call("callNative('echo')").isVoid()); // no argument: null in the page
}

TEST_F(BrowserNative, ThousandCallsBackToBackAreAnsweredInOrder)
{
    openNativePage();
    // A thousand calls start in one evaluation, and each pushes its answer as it settles, so an
    // array reading 0 to 999 means the answers arrived in call order.
    evaluate(R"(window.order = []; window.allDone = false;
        Promise.all(Array.from({ length: 1000 }, (_, i) =>
            callNative('echo', i).then(r => { window.order.push(r); return r; })))
        .then(() => { window.allDone = true; }); 0)");
    ASSERT_TRUE(waitForScript("window.allDone"));
    EXPECT_TRUE(bool(evaluateValue("window.order.length === 1000 && window.order.every((v, i) => v === i)")));
    // nativeCalls counts calls that reached a native function: here exactly one for each call the
    // page made.
    EXPECT_EQ(nativeCalls.load(), 1000);
}

TEST_F(BrowserNative, MegabytePayloadsBothWays)
{
    openNativePage();
    const auto length = int(call("callNative('echo', 'ab\\u00e9'.repeat(1000000)).then(r => r.length)"));
    EXPECT_EQ(length, 3000000);
    EXPECT_TRUE(bool(call("callNative('echo', 'ab\\u00e9'.repeat(1000000)).then(r => r === 'ab\\u00e9'.repeat(1000000))")));
}

TEST_F(BrowserNative, UnknownFunctionsAndHostileMessagesGetNoAnswer)
{
    openNativePage();
    // An unknown name, deeply nested arrays, a deep invoke payload, text that is not JSON and a 64
    // MB string: none may reach a native function or stop the helper.
    evaluate(R"(window.unknownSettled = false;
        callNative('noSuchFunction', 1).then(() => { window.unknownSettled = true; });
        window.__JUCE__.postMessage('['.repeat(100000));
        window.__JUCE__.postMessage('{"eventId": "__juce__invoke", "payload": ' + '['.repeat(5000) + ']'.repeat(5000) + '}');
        window.__JUCE__.postMessage('not json at all');
        window.__JUCE__.postMessage('"' + 'x'.repeat(64 * 1024 * 1024) + '"'); 0)");
    drainPageMessages();
    // The bridge still works after all that, and nothing above reached a native function.
    EXPECT_EQ(call("callNative('echo', 7)").toString(), "7");
    // The single call is the echo just above.
    EXPECT_EQ(nativeCalls.load(), 1);
    // The unknown function's promise is left pending rather than rejected.
    EXPECT_FALSE(bool(evaluateValue("window.unknownSettled")));
    EXPECT_TRUE(browser->isHelperRunning());
}

TEST_F(BrowserNative, ForeignOriginsFramesAndFilePagesAreRefused)
{
    HttpServer foreign;
    // A frame script: on any message it tries to post an invoke straight to the WebKit handler,
    // then tells its parent whether __JUCE__ was visible, whether the handler existed, or neither.
    const std::string directPost = R"(<script>
        window.addEventListener('message', () => {
            const ok = typeof window.__JUCE__ === 'undefined';
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__JUCE__;
            if (handler)
                handler.postMessage(JSON.stringify(
                    { eventId: '__juce__invoke', payload: { name: 'echo', params: ['frame'], resultId: 0 } }));
            parent.postMessage(! ok ? 'juce-visible' : handler ? 'posted' : 'unreachable', '*');
        });
        </script>)";
    foreign.route("/frame.html", response("text/html", directPost));
    foreign.route("/app.html", response("text/html", nativePage()));
    // The foreign server serves the same frontend files from the test's frontend folder, so its
    // app page behaves like the trusted one.
    for (const char* name : {"index.js", "check_native_interop.js"})
        foreign.route(std::string("/juce/") + name,
                      response("text/javascript",
                               juce::File(juce::String(QB_TEST_FRONTEND_DIR) + "/" + name).loadFileAsString().toStdString()));
    servePage("/frame.html", directPost);

    // One frame from the foreign origin and one from the fixture's own server: the handler must be
    // missing in frames of either origin.
    openNativePage("<iframe id=cross src=\"" + foreign.url("/frame.html") + "\"></iframe>"
                   + "<iframe id=same src=\"/frame.html\"></iframe>");

    // Frames of either origin that would post straight to the message handler: it is not there.
    evaluate(R"(window.frameReports = [];
        window.addEventListener('message', e => window.frameReports.push(e.data));
        for (const f of document.querySelectorAll('iframe')) f.contentWindow.postMessage('go', '*'); 0)");
    // Each frame answers once; both saying "unreachable" means neither saw __JUCE__ or the
    // handler.
    ASSERT_TRUE(waitForScript("window.frameReports.length === 2"));
    EXPECT_EQ(evaluateValue("window.frameReports.join()").toString(), "unreachable,unreachable");
    EXPECT_TRUE(bool(evaluateValue("window.webkit === undefined || window.webkit.messageHandlers.__JUCE__ === undefined")));
    EXPECT_EQ(call("callNative('echo', 'top')").toString(), "top"); // the top frame still is answered
    // Only the top frame's call ran.
    EXPECT_EQ(nativeCalls.load(), 1);

    // A page of another origin, with the same library and the same call.
    browser->goToURL(foreign.url("/app.html"));
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(juce::String(foreign.url("/app.html"))); }));
    ASSERT_TRUE(waitForScript("window.nativeReady"));
    // The foreign page's call must go unanswered; draining makes sure its message was handled
    // before the count is checked at the end.
    evaluate("window.foreignSettled = false; callNative('echo', 1).then(() => { window.foreignSettled = true; }); 0");
    drainPageMessages();

    // A file page posting by hand.
    const auto file = userData.getChildFile("local.html");
    ASSERT_TRUE(file.replaceWithText("<!doctype html><title>local</title>"));
    browser->goToURL(juce::URL(file).toString(true));
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(juce::URL(file).toString(true)); }));
    evaluate(R"(window.__JUCE__.postMessage(JSON.stringify(
        { eventId: '__juce__invoke', payload: { name: 'echo', params: ['file'], resultId: 0 } })); 0)");
    drainPageMessages();

    // Back home, the bridge answers; nothing above ran a native function.
    ASSERT_TRUE(loadAndWait("/app.html"));
    ASSERT_TRUE(waitForScript("window.nativeReady"));
    EXPECT_EQ(call("callNative('echo', 'home')").toString(), "home");
    // Two calls: the top frame's earlier and this one; the foreign page and the file page added
    // none.
    EXPECT_EQ(nativeCalls.load(), 2);
}

TEST_F(BrowserNative, APageOnItsWayToTheTrustedOriginIsStillRefused)
{
    // While a navigation waits for its response, the view already names the new address but
    // the old page still runs; its calls must be judged by its own origin.
    auto slow = response("text/html", "<!doctype html><title>slow</title>");
    // The 2 s stall keeps the old page running while the navigation waits for its response.
    slow.stallMs = 2000;
    server->route("/slow.html", slow);

    HttpServer foreign;
    // The leaving page posts an invoke every 5 ms, so some are bound to be sent while the
    // navigation waits.
    foreign.route("/leave.html", response("text/html", R"(<!doctype html><script>
        setInterval(() => window.__JUCE__.postMessage(JSON.stringify(
            { eventId: '__juce__invoke', payload: { name: 'echo', params: ['leaving'], resultId: 0 } })), 5);
        </script>)"));

    // Both ways of leaving: the app calling goToURL, and the page setting location.href.
    for (const bool byPage : {false, true})
    {
        // Each round starts with a zero count and a fresh browser, so calls from the first round
        // cannot be counted in the second.
        nativeCalls = 0;
        makeBrowser(defaultOptions());
        browser->goToURL(foreign.url("/leave.html"));
        ASSERT_TRUE(waitFor([&] { return browser->finished.contains(juce::String(foreign.url("/leave.html"))); }));
        // A distinct query per round gives each round its own target address.
        const juce::String target = server->url("/slow.html") + (byPage ? "?page" : "?app");
        if (byPage)
            evaluate("location.href = '" + target + "'; 0");
        else
            browser->goToURL(target);
        ASSERT_TRUE(waitFor([&] { return browser->finished.contains(target); }));
        drainPageMessages();
        // Still zero once the trusted page has finished and messages are drained: every invoke was
        // judged by the leaving page's origin.
        EXPECT_EQ(nativeCalls.load(), 0) << (byPage ? "page" : "app");
    }
}

TEST_F(BrowserNative, KilledHelperIsReplacedReapedAndItsCallsAreNeverAnswered)
{
    using Browser = QB::Browser::WebBrowserComponent;
    std::vector<Browser::NativeFunctionCompletion> held;
    // hold keeps its completion without calling it, so the page's call stays open across the
    // helper's death.
    auto options = defaultOptions().withNativeFunction("hold", [&](const juce::Array<juce::var>&, auto completion) {
        held.push_back(completion);
    });

    servePage("/app.html", nativePage());
    makeBrowser(options);
    ASSERT_TRUE(loadAndWait("/app.html"));
    ASSERT_TRUE(waitForScript("window.nativeReady"));

    int died = 0, restarted = 0;
    browser->onHelperDied = [&] { ++died; };
    browser->onHelperRestarted = [&] { ++restarted; };
    evaluate("callNative('hold'); 0");
    ASSERT_TRUE(waitFor([&] { return held.size() == 1; }));

    // The helper and its child processes, WebKit's, make up the set that must vanish after the
    // kill.
    const int helper = helperProcessId();
    ASSERT_GT(helper, 0);
    auto doomed = childProcesses(helper);
    EXPECT_FALSE(doomed.empty());
    doomed.push_back(helper);

    bool evaluationAnswered = false;
    ::kill(helper, SIGKILL);
    // An evaluation sent right after the kill; the check further down expects it never to be
    // answered.
    browser->evaluateJavascript("1", [&](auto) { evaluationAnswered = true; });
    ASSERT_TRUE(waitFor([&] { return restarted == 1; }));
    EXPECT_TRUE(browser->isHelperRunning());
    // A first death is met with a restart, so onHelperDied is not called.
    EXPECT_EQ(died, 0);

    // The old helper is reaped (no zombie), and WebKit's processes go with it.
    EXPECT_TRUE(waitUntilAllGone(doomed));
    // No /proc entry means the old helper was reaped, not left a zombie.
    EXPECT_FALSE(juce::File("/proc/" + juce::String(helper)).exists());
    EXPECT_NE(helperProcessId(), helper);

    // The new page's first call has the id the held one had; the old completion must not settle it.
    ASSERT_TRUE(loadAndWait("/app.html"));
    ASSERT_TRUE(waitForScript("window.nativeReady"));
    evaluate("window.outcome = 'pending'; callNative('hold').then(v => window.outcome = v); 0");
    ASSERT_TRUE(waitFor([&] { return held.size() == 2; }));
    // The old completion is called on the message thread and then on another thread; neither may
    // settle the new page's call, even though its id matches.
    held[0]("late");
    std::thread([c = held[0]] { c("later"); }).join();
    // A completion writes to the pipe before it returns, so anything those two sent reaches the
    // page ahead of this evaluation.
    EXPECT_EQ(evaluateValue("window.outcome").toString(), "pending");
    // The evaluation sent to the dead helper never got an answer.
    EXPECT_FALSE(evaluationAnswered);

    // The completion held for the new page does settle it.
    held[1]("fresh");
    EXPECT_TRUE(waitForScript("window.outcome === 'fresh'"));
}

TEST_F(BrowserNative, AHelperThatKeepsDyingIsGivenUp)
{
    servePage("/app.html", nativePage());
    makeBrowser(defaultOptions());
    int died = 0, restarted = 0;
    browser->onHelperDied = [&] { ++died; };
    browser->onHelperRestarted = [&] { ++restarted; };

    // Four kills: the first three are met with restarts, the fourth with giving up and a single
    // onHelperDied.
    for (int round = 1; round <= 4; ++round)
    {
        ASSERT_TRUE(waitFor([&] { return helperProcessId() > 0; }));
        ::kill(helperProcessId(), SIGKILL);
        // Each round waits until one of the two callbacks has fired, so a kill never lands while a
        // restart is still under way.
        ASSERT_TRUE(waitFor([&] { return restarted + died == round; })) << round;
    }
    EXPECT_EQ(restarted, 3);
    EXPECT_EQ(died, 1);
    EXPECT_FALSE(browser->isHelperRunning());
    // Once no helper runs, helperProcessId reads 0.
    EXPECT_TRUE(waitFor([] { return helperProcessId() == 0; }));
}

TEST(BrowserLifetime, HelperAndWebKitProcessesDieWithAKilledApp)
{
    HttpServer server;
    server.route("/p.html", response("text/html", "<!doctype html><title>p</title>"));
    // A fresh folder in the temp directory serves as the probe's user data folder and holds its
    // ready file.
    const auto data = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qb-browser-probe", "");
    data.createDirectory();
    const auto ready = data.getChildFile("ready");

    juce::ChildProcess app;
    // The probe program is expected next to the test program.
    const auto probe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("qb_browser_host_probe");
    ASSERT_TRUE(app.start(juce::StringArray{probe.getFullPathName(), data.getFullPathName(),
                                            juce::String(server.url("/p.html")), ready.getFullPathName()},
                          0));
    // The ready file means the page finished loading, so the helper and WebKit processes exist by
    // now.
    ASSERT_TRUE(waitUntil([&] { return ready.exists(); }));

    int appPid = 0;
    // The probe is picked out of this process's children by the start of its /proc comm name.
    for (int pid : childProcesses(int(getpid())))
        if (juce::File("/proc/" + juce::String(pid) + "/comm").loadFileAsString().startsWith("qb_browser_host"))
            appPid = pid;
    ASSERT_GT(appPid, 0);
    const auto helpers = childProcesses(appPid);
    // The app must have exactly one helper child.
    ASSERT_EQ(helpers.size(), 1u);
    auto doomed = childProcesses(helpers[0]);
    EXPECT_FALSE(doomed.empty()); // WebKit's own processes
    doomed.push_back(helpers[0]);

    // The app is killed outright: the helper and WebKit processes must then end by themselves.
    app.kill();
    EXPECT_TRUE(waitUntilAllGone(doomed));
    data.deleteRecursively();
}

TEST_F(BrowserNative, MissingHelperProgramLeavesAnInertComponent)
{
    // A helper path that does not exist: starting fails, and onHelperDied fires once.
    makeBrowser(defaultOptions().withHelperExecutable(userData.getChildFile("no-such-helper")));
    int died = 0;
    browser->onHelperDied = [&] { ++died; };
    EXPECT_TRUE(waitFor([&] { return died == 1; }));
    EXPECT_FALSE(browser->isHelperRunning());

    bool answered = false;
    // Navigation, evaluation, resizing and a file drag on the inert component must do nothing
    // harmful; the drag reports failure.
    browser->goToURL(server->url("/app.html"));
    browser->evaluateJavascript("1", [&](auto) { answered = true; });
    browser->setSize(200, 100);
    EXPECT_FALSE(browser->startFileDrag({"/tmp/x"}));
    // An answer would be posted to the message loop; this message comes due after it.
    bool flushed = false;
    // This message is posted after anything the calls above could have posted, so once it has run,
    // an answer would already have been delivered.
    juce::MessageManager::callAsync([&] { flushed = true; });
    ASSERT_TRUE(waitFor([&] { return flushed; }));
    EXPECT_FALSE(answered);
}
