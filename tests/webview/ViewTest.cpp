// The browser component's bridge and page hooks, through a real View in a real window, driven
// by JUCE's own frontend library in a page from a loopback server.
#include "resources/Resources.h"
#include "tests/support/Gate.h"
#include "tests/support/HttpServer.h"
#include "webview/View.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace QB::GUI::WebView;
using nlohmann::json;

namespace
{
// Runs the message loop until the condition holds; false when it still fails after 30 s.
template <typename Condition>
bool pumpUntil(Condition condition)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (condition())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return condition();
}

std::string readFile(const juce::File& f)
{
    return f.loadFileAsString().toStdString();
}

// Sends this process's standard output into a file while it lives.
struct StdoutCapture
{
    StdoutCapture()
    {
        std::cout.flush();
        fflush(stdout);
        saved = dup(1);
        const int fd = open(file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture()
    {
        std::cout.flush();
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    std::string text()
    {
        std::cout.flush();
        fflush(stdout);
        return readFile(file.getFile());
    }

    juce::TemporaryFile file { ".txt" };
    int saved = -1;
};

const char* const appPage = R"(<!doctype html><meta charset="utf-8"><body style="margin:0;background:#22aa77">
<script type="module">
import { getNativeFunction } from "/juce/index.js";
const query = getNativeFunction("query");
window.replies = {};
window.order = [];
window.events = [];
window.send = (id, ...args) => query(...args).then(v => {
    window.replies[id] = v === undefined ? "<undefined>" : v;
    window.order.push(id);
});
document.onTest = d => window.events.push(d);
window.ready = true;
</script>)";

QB::Test::HttpResponse response(const std::string& contentType, const std::string& body)
{
    QB::Test::HttpResponse r;
    r.contentType = contentType;
    r.body = body;
    return r;
}

QB::Test::HttpResponse fileResponse(const char* name)
{
    const auto file = juce::File(QB_TEST_WEB_DIR).getChildFile("node_modules/juce-framework-frontend-mirror").getChildFile(name);
    return response("text/javascript", readFile(file));
}
} // namespace

class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log marker is looked up on the desktop of this temporary home, as the app does.
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        server.route("/app/", response("text/html; charset=utf-8", appPage));
        server.route("/elsewhere", response("text/html", "<body>elsewhere</body>"));
        server.route("/juce/index.js", fileResponse("index.js"));
        server.route("/juce/check_native_interop.js", fileResponse("check_native_interop.js"));

        View::Setup setup;
        setup.homeUrl = server.url("/app/");
        setup.commands = commands();
        setup.logPayloads = [this] { return home.getChildFile("Desktop/QuibbetDev/logquery.txt").existsAsFile(); };
        view = std::make_unique<View>(std::move(setup));
        viewToCall = view.get();
        view->setOnUrlLoaded([this](const juce::String& url) { loaded.add(url); });
        view->setOnHomeLoaded([this] { ++homeLoads; });

        window = std::make_unique<juce::DocumentWindow>("ViewTest", juce::Colours::black, 0);
        window->setContentNonOwned(view.get(), false);
        window->setBounds(0, 0, 800, 600);
        window->setVisible(true);

        view->goHome();
        ASSERT_TRUE(pumpUntil([this] { return homeLoads > 0; })) << "the test page did not load";
        ASSERT_TRUE(pumpUntil([this] { return evaluate("String(window.ready === true)") == "true"; }));
    }

    void TearDown() override
    {
        destroyView();
        home.deleteRecursively();
    }

    void destroyView()
    {
        if (window != nullptr)
            window->clearContentComponent();
        view.reset();
        window.reset();
    }

    Commands commands()
    {
        Commands c;
        c.addCommand("object", [](const json&) { return json { { "vendor", "Quibbet" } }; });
        c.addCommand("array", [](const json&) { return json::array({ "one" }); });
        c.addCommand("string", [](const json&) { return json("text"); });
        c.addCommand("number", [](const json&) { return json(3); });
        c.addCommand("nothing", [](const json&) { return json(); });
        c.addCommand("throws", [](const json& p) { return json { { "id", p.at("id").get<std::string>() } }; });
        c.addCommand("badText", [](const json&) { return json { { "k", "\xff\xfe" } }; });
        c.addCommand("echo", [](const json& p) { return json::array({ p }); });
        c.addCommand("slow", [this](const json&)
        {
            note("slow started on " + juce::Thread::getCurrentThread()->getThreadName().toStdString());
            slowGate.wait();
            note("slow finished");
            return json();
        });
        c.addCommand("quick", [this](const json&)
        {
            note("quick started on " + juce::Thread::getCurrentThread()->getThreadName().toStdString());
            return json();
        });
        c.addCommand("block", [this](const json&)
        {
            blockStarted = true;
            blockGate.wait();
            viewToCall->call("onTest", json { { "late", true } }); // comes due after the View is gone
            blockFinished = true;
            return json();
        });
        return c;
    }

    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(notesLock);
        notes.push_back(s);
    }

    // Evaluates a script in the page and returns the result's text form.
    std::string evaluate(const juce::String& script)
    {
        auto out = std::make_shared<std::optional<std::string>>();
        view->evaluateJavascript(script, [out](View::EvaluationResult r)
        {
            *out = r.getResult() != nullptr ? r.getResult()->toString().toStdString() : "<error>";
        });
        pumpUntil([out] { return out->has_value(); });
        return out->value_or("<no answer>");
    }

    json pageValue(const juce::String& expression)
    {
        return json::parse(evaluate("JSON.stringify(" + expression + ")"));
    }

    bool waitForReplies(size_t count)
    {
        return pumpUntil([&] { return pageValue("window.order").size() >= count; });
    }

    juce::File home = juce::File::createTempFile("home");
    QB::Test::HttpServer server;
    std::unique_ptr<View> view;
    View* viewToCall = nullptr; // still set while the View is being destroyed
    std::unique_ptr<juce::DocumentWindow> window;
    juce::StringArray loaded;
    int homeLoads = 0;
    std::mutex notesLock;
    std::vector<std::string> notes;
    std::atomic<bool> blockStarted { false }, blockFinished { false };
    QB::Test::Gate slowGate, blockGate;
};

TEST_F(ViewTest, RepliesFollowTheFailureTable)
{
    StdoutCapture out;

    // Calls that never settle go first: once every later call has settled, they never will.
    evaluate("send('unknown', {command: 'Object', payload: {}})");
    evaluate("send('notAnObject', 'object')");
    evaluate("send('noArgument')");
    for (auto id : { "object", "array", "string", "number", "nothing", "throws", "badText" })
        evaluate(juce::String("send('") + id + "', {command: '" + id + "'})");
    ASSERT_TRUE(waitForReplies(8));

    const auto replies = pageValue("window.replies");
    EXPECT_EQ(replies, (json {
                           { "noArgument", "" },
                           { "object", { { "vendor", "Quibbet" } } },
                           { "array", json::array({ "one" }) },
                           { "string", nullptr },
                           { "number", nullptr },
                           { "nothing", nullptr },
                           { "throws", "" },
                           { "badText", "" },
                       }));
    // Replies arrive in the order of the calls.
    EXPECT_EQ(pageValue("window.order"),
              json::array({ "noArgument", "object", "array", "string", "number", "nothing", "throws", "badText" }));

    // One line per call that had an argument, known command or not.
    EXPECT_EQ(out.text(), "Object\n\nobject\narray\nstring\nnumber\nnothing\nthrows\nbadText\n");
}

TEST_F(ViewTest, PayloadsReachHandlersAsJsonAndAreLoggedWithTheMarker)
{
    StdoutCapture out;
    evaluate("send('plain', {command: 'echo', payload: {b: [1, 2.5, null], a: 'x'}})");
    ASSERT_TRUE(waitForReplies(1));

    // Created while running: the next request already logs its payload.
    const auto marker = home.getChildFile("Desktop/QuibbetDev/logquery.txt");
    ASSERT_TRUE(marker.create());
    evaluate("send('text', {command: 'echo', payload: '{\"a\": 1}'})");
    ASSERT_TRUE(waitForReplies(2));
    evaluate("send('missing', {command: 'echo'})");
    ASSERT_TRUE(waitForReplies(3));

    const auto replies = pageValue("window.replies");
    EXPECT_EQ(replies["plain"], json::array({ { { "a", "x" }, { "b", json::array({ 1, 2.5, nullptr }) } } }));
    EXPECT_EQ(replies["text"], json::array({ "{\"a\": 1}" })); // text stays text
    EXPECT_EQ(replies["missing"], json::array({ nullptr }));
    EXPECT_EQ(out.text(), "echo\necho\n\"{\\\"a\\\": 1}\"\necho\nnull\n");

    evaluate("send('object', {command: 'echo', payload: {k: [1]}})");
    ASSERT_TRUE(waitForReplies(4));
    EXPECT_EQ(out.text(), "echo\necho\n\"{\\\"a\\\": 1}\"\necho\nnull\necho\n{\n    \"k\": [\n        1\n    ]\n}\n");
}

TEST_F(ViewTest, HandlersRunOneAtATimeOnThePoolWorkerInArrivalOrder)
{
    // The page's messages cross the pipe before the evaluation's answer does: once evaluate()
    // returns, both calls have reached the View, and the slow one holds the worker.
    evaluate("send('slow', {command: 'slow'}); send('quick', {command: 'quick'})");
    ASSERT_TRUE(pumpUntil([this] { std::lock_guard<std::mutex> lock(notesLock); return ! notes.empty(); }));
    {
        std::lock_guard<std::mutex> lock(notesLock);
        EXPECT_EQ(notes, (std::vector<std::string> { "slow started on Pool" }));
    }
    slowGate.open();
    ASSERT_TRUE(waitForReplies(2));

    EXPECT_EQ(pageValue("window.order"), json::array({ "slow", "quick" }));
    std::lock_guard<std::mutex> lock(notesLock);
    EXPECT_EQ(notes, (std::vector<std::string> { "slow started on Pool", "slow finished", "quick started on Pool" }));
}

TEST_F(ViewTest, EventsReachThePageFromAnyThread)
{
    // From a worker the event waits for the message loop; on the message thread it is handed to
    // the browser at once, so it overtakes the first.
    std::thread([this] { view->call("onTest", json { { "type", "mix" }, { "id", "7" }, { "status", "ready" } }); }).join();
    view->call("onTest", json::object());
    ASSERT_TRUE(pumpUntil([this] { return pageValue("window.events").size() == 2; }));
    EXPECT_EQ(pageValue("window.events"),
              json::array({ json::object(), { { "id", "7" }, { "status", "ready" }, { "type", "mix" } } }));

    // Data the JSON writer rejects is not sent; the callback hears of it.
    bool failed = false;
    view->call("onTest", json { { "k", "\xff" } }, [&](View::EvaluationResult r) { failed = r.getError() != nullptr; });
    EXPECT_TRUE(failed);

    // A page that defines no function for the event is skipped: no TypeError in the page.
    auto outcome = std::make_shared<int>(0);
    view->call("onMissing", json::object(), [outcome](View::EvaluationResult r) { *outcome = r.getError() != nullptr ? 1 : 2; });
    ASSERT_TRUE(pumpUntil([outcome] { return *outcome != 0; }));
    EXPECT_EQ(*outcome, 2);
}

TEST_F(ViewTest, DestructionWaitsForTheRunningHandlerAndLateRepliesDoNothing)
{
    evaluate("send('block', {command: 'block'})");
    ASSERT_TRUE(pumpUntil([this] { return blockStarted.load(); }));

    // The handler is let go only as the View's destruction gets under way, which must wait for it.
    std::atomic<bool> destroying { false };
    std::thread release([&] {
        while (! destroying)
            std::this_thread::yield();
        blockGate.open();
    });
    destroying = true;
    destroyView();
    release.join();
    EXPECT_TRUE(blockFinished);

    // The handler's reply and its event were posted before it finished, so they come due before
    // this message: once it has run, they have been handled and must have done nothing.
    bool handled = false;
    juce::MessageManager::callAsync([&] { handled = true; });
    EXPECT_TRUE(pumpUntil([&] { return handled; }));
}

TEST_F(ViewTest, HomeHookAndEventsOnlyForPagesOfTheHomeOrigin)
{
    // The same server under another host name is another origin.
    const juce::String sameOrigin(server.url("/elsewhere"));
    const auto foreign = sameOrigin.replace("127.0.0.1", "localhost");
    ASSERT_NE(foreign, sameOrigin);

    const struct { juce::String url; int homeLoads; } cases[] = {
        { sameOrigin, 1 },
        { foreign, 0 },
        { foreign + "?next=" + view->getHomeUrl(), 0 },
    };
    for (const auto& c : cases)
    {
        const auto loadsBefore = homeLoads;
        view->goToURL(c.url);
        ASSERT_TRUE(pumpUntil([&] { return loaded.contains(c.url); })) << c.url;
        EXPECT_EQ(homeLoads, loadsBefore + c.homeLoads) << c.url;

        // An event reaches only a page of the home origin; elsewhere the page never sees it.
        evaluate("window.events = []; document.onTest = function (d) { window.events.push(d); }; 0");
        auto done = std::make_shared<bool>(false);
        view->call("onTest", json { { "n", 1 } }, [done](View::EvaluationResult) { *done = true; });
        ASSERT_TRUE(pumpUntil([done] { return *done; }));
        EXPECT_EQ(pageValue("window.events").size(), size_t(c.homeLoads)) << c.url;
    }
}

TEST_F(ViewTest, NetworkErrorShowsTheOfflinePageFromAFileThatGoesWithTheView)
{
    loaded.clear();
    view->goToURL("http://127.0.0.1:" + juce::String(QB::Test::HttpServer::closedPort()) + "/");
    ASSERT_TRUE(pumpUntil([&] { return loaded.size() > 0 && loaded[loaded.size() - 1].startsWith("file://"); }))
        << loaded.joinIntoString(" ").toStdString();

    const auto shown = loaded[loaded.size() - 1];
    const auto page = juce::URL(shown.upToFirstOccurrenceOf("?", false, false)).getLocalFile();
    // It knows where to go back to.
    EXPECT_TRUE(shown.contains("?home=" + juce::URL::addEscapeChars(view->getHomeUrl(), true))) << shown;
    const auto& resource = QB::getResource("no-internet-page.html");
    EXPECT_EQ(page.getFileExtension(), ".html");
    EXPECT_EQ(readFile(page), std::string(resource.data, (size_t) resource.size));
    EXPECT_EQ(homeLoads, 1); // the offline page's address does not contain the home address

    destroyView();
    EXPECT_FALSE(page.exists());
}
