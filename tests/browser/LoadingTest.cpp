// Navigation and page hooks with the real engine: finished loads, network errors, new windows,
// vetoes, posts, closing, and script evaluation.
#include "BrowserFixture.h"

#include <sys/stat.h>

using namespace QB::Test;

namespace
{
// Builds a whole HTML document so a test can tell which page is showing by reading document.title;
// title and body are pasted in unescaped, so callers pass only markup they write themselves.
std::string titledPage(const std::string& title, const std::string& body = {})
{
    return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>" + body
         + "</body></html>";
}
} // namespace

// An empty subclass that groups the loading tests; the server, browser, userData and the wait
// helpers all come from BrowserFixture.
class BrowserLoading : public BrowserFixture
{
};

TEST_F(BrowserLoading, FinishedLoadsReportTheirAddressesThroughHistory)
{
    servePage("/a.html", titledPage("A", "<a id=next href=\"/b.html?x=1\">next</a>"));
    servePage("/b.html", titledPage("B"));
    makeBrowser(defaultOptions());

    ASSERT_TRUE(loadAndWait("/a.html"));
    // The click runs as app-evaluated script, and the trailing 0 gives the evaluation a plain
    // number as its result instead of whatever click() returns.
    evaluate("document.getElementById('next').click(); 0");
    // finished holds full addresses including the query, so the wait compares against the server
    // URL with ?x=1 attached.
    const juce::String b = server->url("/b.html?x=1");
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(b); }));

    browser->goBack();
    // a.html, then b.html, then going back gives three entries; index 2 being a.html shows that a
    // back navigation is reported as a finished load of its own.
    ASSERT_TRUE(waitFor([&] { return browser->finished.size() == 3; }));
    EXPECT_EQ(browser->finished[2], juce::String(server->url("/a.html")));
    EXPECT_EQ(evaluateValue("document.title").toString(), "A");
    // The link navigation also passed through the aboutToLoad hook.
    EXPECT_TRUE(browser->aboutToLoad.contains(b));
    EXPECT_TRUE(browser->networkErrors.isEmpty());
}

TEST_F(BrowserLoading, ClosedPortIsANetworkErrorAndAFilePageCanReplaceIt)
{
    const auto offline = userData.getChildFile("offline page.html");
    ASSERT_TRUE(offline.replaceWithText(titledPage("Offline")));
    // The file name has a space, so this checks that finished reports the same escaped form that
    // juce::URL writes.
    const juce::String offlineUrl = juce::URL(offline).toString(true);

    makeBrowser(defaultOptions());
    // Returning false keeps the engine's error page away, so the file page loaded from inside the
    // hook is what ends up shown.
    browser->onNetworkError = [&](const juce::String&) {
        browser->goToURL(offlineUrl);
        return false;
    };

    // The test relies on a load from HttpServer::closedPort failing and reaching onNetworkError
    // exactly once.
    const juce::String dead = "http://127.0.0.1:" + juce::String(HttpServer::closedPort()) + "/app";
    browser->goToURL(dead);
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(offlineUrl); }));

    EXPECT_EQ(browser->networkErrors.size(), 1);
    EXPECT_FALSE(browser->finished.contains(dead)); // a failed load is not a finished one
    EXPECT_EQ(evaluateValue("document.title").toString(), "Offline");
}

TEST_F(BrowserLoading, EnginePageWhenTheHookAsksForIt)
{
    makeBrowser(defaultOptions());
    // Returning true lets the engine show its own error page; its title is what the script check
    // below waits for, and that page never shows up in finished.
    browser->onNetworkError = [](const juce::String&) { return true; };

    browser->goToURL("http://127.0.0.1:" + juce::String(HttpServer::closedPort()) + "/");
    ASSERT_TRUE(waitFor([&] { return browser->networkErrors.size() == 1; }));
    ASSERT_TRUE(waitForScript("document.title === 'Page not available'"));
    EXPECT_TRUE(browser->finished.isEmpty());
}

TEST_F(BrowserLoading, NewWindowsWithoutAUserGestureAreRefusedAndNeverNavigate)
{
    // The page's own script, not ours: what the app evaluates counts as the user's doing.
    servePage("/start.html", titledPage("Start", "<a id=blank target=_blank href=\"/other.html\">x</a><script>"
                                                 "document.getElementById('blank').click();"
                                                 "window.opened = String(window.open('mailto:someone@example.com'));"
                                                 "</script>"));
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/start.html"));

    // window.open handed the page null, so the page's own script saw the refusal at once.
    EXPECT_EQ(evaluateValue("window.opened").toString(), "null");
    // Each attempt is a logged decision: once both are in, neither can still become a window.
    EXPECT_TRUE(waitForLog("new window refused: " + juce::String(server->url("/other.html")) + " (no user gesture)"))
        << logEvents().joinIntoString("\n");
    EXPECT_TRUE(waitForLog("new window refused: mailto:someone@example.com (no user gesture)"))
        << logEvents().joinIntoString("\n");
    EXPECT_TRUE(browser->newWindows.isEmpty()); // a real click is in the desktop tests
    // The _blank click did not move the current page either.
    EXPECT_EQ(evaluateValue("location.pathname").toString(), "/start.html");
    EXPECT_EQ(browser->finished.size(), 1);
    // No request for other.html ever reached the server.
    EXPECT_EQ(server->hits("/other.html"), 0);
}

TEST_F(BrowserLoading, VetoedNavigationsDoNotLoad)
{
    servePage("/a.html", titledPage("A"));
    servePage("/forbidden.html", titledPage("Forbidden"));
    makeBrowser(defaultOptions());
    // The veto matches by substring, so any address containing "forbidden" is refused while the
    // first load of a.html passes.
    browser->allowLoad = [](const juce::String& url) { return ! url.contains("forbidden"); };
    ASSERT_TRUE(loadAndWait("/a.html"));

    evaluate("location.href = '/forbidden.html'; 0");
    // Two aboutToLoad calls, a.html and the vetoed one, show the hook was consulted; the title
    // still being "A" shows the page never changed.
    ASSERT_TRUE(waitFor([&] { return browser->aboutToLoad.size() == 2; }));
    EXPECT_EQ(evaluateValue("document.title").toString(), "A");
    EXPECT_EQ(server->hits("/forbidden.html"), 0);
    EXPECT_TRUE(browser->networkErrors.isEmpty()); // a veto is not a network error
}

TEST_F(BrowserLoading, PostDataAndHeadersReachTheServer)
{
    std::string seenMethod, seenBody;
    // The handler records what the server received; it captures the locals by reference, so they
    // must stay alive while the route can still be hit.
    server->route("/form", [&](const std::string& method, const std::string&, const std::string& body) {
        seenMethod = method;
        seenBody = body;
        return response("text/html", titledPage("Posted"));
    });
    servePage("/plain.html", titledPage("Plain"));
    makeBrowser(defaultOptions());

    // Each header is one "Name: value" string; the test only checks that a load carrying it
    // finishes.
    const juce::StringArray headers{"X-Quibbet-Test: 1"};
    browser->goToURL(server->url("/plain.html"), &headers);
    ASSERT_TRUE(waitFor([&] { return browser->finished.size() == 1; }));

    // Already percent-encoded form data, with an empty field and escaped reserved characters,
    // compared byte for byte once the server has it.
    const std::string body = "name=J%C3%BCrgen+K&empty=&sym=%26%3D%2B";
    juce::MemoryBlock post(body.data(), body.size());
    // No headers but a MemoryBlock of post data is what makes goToURL send a POST.
    browser->goToURL(server->url("/form"), nullptr, &post);
    ASSERT_TRUE(waitFor([&] { return browser->finished.contains(juce::String(server->url("/form"))); }));
    EXPECT_EQ(seenMethod, "POST");
    EXPECT_EQ(seenBody, body);
    EXPECT_EQ(browser->finished.size(), 2); // the form that carries the post is not reported
}

TEST_F(BrowserLoading, ScriptCloseIsReportedToTheOwner)
{
    servePage("/a.html", titledPage("A"));
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/a.html"));
    evaluate("window.close(); 0");
    // closeRequests counts the script's window.close() calls that reach the component; exactly one
    // is expected.
    EXPECT_TRUE(waitFor([&] { return browser->closeRequests == 1; }));
}

TEST_F(BrowserLoading, EvaluationReturnsValuesAndScriptErrors)
{
    servePage("/a.html", titledPage("A"));
    makeBrowser(defaultOptions());
    ASSERT_TRUE(loadAndWait("/a.html"));

    EXPECT_EQ(int(evaluateValue("6 * 7")), 42);
    EXPECT_DOUBLE_EQ(double(evaluateValue("0.5 + 0.25")), 0.75);
    EXPECT_EQ(evaluateValue("'h\\u00e9llo ' + document.title").toString(), juce::String::fromUTF8("h\xC3\xA9llo A"));
    // undefined comes back as a void var, not as a string.
    EXPECT_TRUE(evaluateValue("undefined").isVoid());

    const auto object = evaluateValue("({ list: [1, 'two', { three: 3 }], flag: true })");
    EXPECT_EQ(object["list"].size(), 3);
    EXPECT_EQ(object["list"][1].toString(), "two");
    EXPECT_EQ(int(object["list"][2]["three"]), 3);
    EXPECT_TRUE(bool(object["flag"]));

    // A throw, a syntax error and a call to an undefined name must each come back as a javascript
    // error with a non-empty message and no result.
    for (const char* script : {"throw new Error('boom')", "this is not javascript", "undefinedFunction()"})
    {
        auto r = evaluate(script);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->getError(), nullptr) << script;
        EXPECT_EQ(r->getResult(), nullptr);
        EXPECT_EQ(r->getError()->type, QB::Browser::WebBrowserComponent::EvaluationResult::Error::Type::javascript);
        EXPECT_TRUE(r->getError()->message.isNotEmpty());
    }
    EXPECT_TRUE(evaluate("throw new Error('boom')")->getError()->message.contains("boom"));
}

TEST_F(BrowserLoading, ReplacedNavigationIsNotANetworkError)
{
    HttpResponse slow = response("text/html", titledPage("Slow"));
    // The response is held back for 10 s, long enough for the quick load to replace it before it
    // answers.
    slow.stallMs = 10000;
    server->route("/slow.html", slow);
    servePage("/quick.html", titledPage("Quick"));
    makeBrowser(defaultOptions());

    browser->goToURL(server->url("/slow.html"));
    // Waiting for the server hit makes sure the slow load is really in flight before it gets
    // replaced.
    ASSERT_TRUE(waitFor([&] { return server->hits("/slow.html") == 1; }));
    ASSERT_TRUE(loadAndWait("/quick.html"));
    EXPECT_TRUE(browser->networkErrors.isEmpty());
    EXPECT_EQ(browser->finished.size(), 1); // the replaced load reports nothing
    EXPECT_EQ(evaluateValue("document.title").toString(), "Quick");
}

TEST_F(BrowserLoading, WebsiteDataStaysUnderTheUserDataFolder)
{
    // A home of our own, so nothing the engine writes under "home" can hide among old files.
    const auto home = userData.getChildFile("home");
    home.createDirectory();
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    // With HOME pointing at the fresh folder and the XDG variables cleared, any default location
    // the engine fell back on would land under home, where the last loop looks.
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");

    servePage("/a.html", titledPage("A", "<script>localStorage.setItem('k', 'v')</script>"));
    makeBrowser(defaultOptions());
    const bool loaded = loadAndWait("/a.html");
    browser.reset(); // the helper and WebKit finish writing
    // HOME is restored before the assertion, so a failed load cannot leave the changed HOME behind
    // for later tests.
    setenv("HOME", oldHome.toRawUTF8(), 1);
    ASSERT_TRUE(loaded);

    // The data folder itself, the cache inside it when no cache folder is given; both private.
    EXPECT_TRUE(userData.getChildFile("cookies.sqlite").existsAsFile());
    // A non-empty cache folder shows the engine really wrote its cache inside the user data
    // folder.
    EXPECT_TRUE(userData.getChildFile("cache").getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0);
    for (const auto& folder : {userData, userData.getChildFile("cache")})
    {
        struct stat info {};
        ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
        // Only the permission bits are compared: read, write and search for the owner, nothing for
        // group or others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.getFullPathName();
    }
    // None of the usual per-user cache and data folders may appear under the substitute home.
    for (const char* folder : {".cache/quibbet-web-helper", ".local/share/quibbet-web-helper", ".cache/webkitgtk",
                               ".local/share/webkitgtk"})
        EXPECT_FALSE(home.getChildFile(folder).exists()) << folder;
}
