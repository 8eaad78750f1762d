// The bridge's value conversions, event script and thread hand-over, without a browser.
#include "browser/PageJson.h"
#include "webview/Bridge.h"
#include "webview/MessageThread.h"
#include "webview/SystemOpener.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

using namespace QB::GUI;
using nlohmann::json;

namespace
{
// The script calls the page's function only when the page defined one.
juce::String callIfDefined(const char* event, const char* args)
{
    // Builds the expected script independently of the bridge: the page function is looked up on
    // window.document by name and called only when it exists.
    const auto f = juce::String("window.document[\"") + event + "\"]";
    return "if (typeof " + f + " === \"function\") " + f + "(" + juce::String::fromUTF8(args) + ");";
}
} // namespace

TEST(EventScript, WritesDataWithIndentZeroAndSortedKeys)
{
    const auto script = WebView::Bridge::eventScript("onFilePrepared", json { { "type", "mix" }, { "id", "7" }, { "status", "ready" } });
    // The expected text has keys sorted (id, status, type), each on its own line with no
    // indentation.
    EXPECT_EQ(script, callIfDefined("onFilePrepared", "{\n\"id\": \"7\",\n\"status\": \"ready\",\n\"type\": \"mix\"\n}"));

    EXPECT_EQ(WebView::Bridge::eventScript("onX", json::object()), callIfDefined("onX", "{}"));
    EXPECT_EQ(WebView::Bridge::eventScript("onX", json { { "b", json::array({ 1, "two" }) }, { "a", { { "c", nullptr } } } }),
              callIfDefined("onX", "{\n\"a\": {\n\"c\": null\n},\n\"b\": [\n1,\n\"two\"\n]\n}"));
    EXPECT_EQ(WebView::Bridge::eventScript("onDownloadDefaultPathSet", json { { "path", "/home/ü \"q\"" } }),
              callIfDefined("onDownloadDefaultPathSet", "{\n\"path\": \"/home/ü \\\"q\\\"\"\n}"));
}

TEST(EventScript, RejectsTextThatIsNotUtf8)
{
    // nlohmann's dump throws when it meets a string that is not valid UTF-8.
    EXPECT_THROW(WebView::Bridge::eventScript("onX", json { { "k", "\xff" } }), json::exception);
}

TEST(BridgeConversion, PayloadBecomesTheJsonValue)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("b", 1.5);
    object->setProperty("a", juce::Array<juce::var> { true, juce::var(), "x" });

    // A void and an undefined var both become null, and a string stays a string even when it holds
    // JSON.
    const struct { juce::var payload; json expected; } cases[] = {
        { juce::var(), nullptr },
        { juce::var::undefined(), nullptr },
        { juce::var(object.release()), json { { "a", json::array({ true, nullptr, "x" }) }, { "b", 1.5 } } },
        { "{\"command\":1}", "{\"command\":1}" }, // text stays text, even when it reads like JSON
        { 42, 42 },
        { false, false },
        { juce::Array<juce::var> {}, json::array() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QB::Browser::PageJson::toJson(c.payload), c.expected) << juce::JSON::toString(c.payload, true);
}

TEST(BridgeConversion, OnlyObjectsArraysAndBooleansReachThePage)
{
    // JUCE's JSON text on one line, so each expected reply is a short literal.
    const auto reply = [](const json& result) { return juce::JSON::toString(WebView::Bridge::toReply(result), true); };

    EXPECT_EQ(reply(json { { "vendor", "Quibbet" } }), "{\"vendor\": \"Quibbet\"}");
    EXPECT_EQ(reply(json::array({ "one" })), "[\"one\"]");
    EXPECT_EQ(reply(json::object()), "{}");
    // Null, strings and numbers all give a void var.
    for (const auto& scalar : { json(nullptr), json("text"), json(3), json(2.5) })
        EXPECT_TRUE(WebView::Bridge::toReply(scalar).isVoid()) << scalar.dump();
    EXPECT_EQ(reply(json(true)), "true");
    EXPECT_EQ(reply(json(false)), "false");

    // Invalid UTF-8 throws std::invalid_argument, whether in a value or in a key nested inside an
    // array.
    EXPECT_THROW(WebView::Bridge::toReply(json { { "k", "\xc3" } }), std::invalid_argument);
    EXPECT_THROW(WebView::Bridge::toReply(json::array({ json { { "\xff", 1 } } })), std::invalid_argument);
    // A failed reply is an empty string, which is distinct from the void given for scalars.
    EXPECT_TRUE(WebView::Bridge::failedReply().isString());
    EXPECT_EQ(WebView::Bridge::failedReply().toString(), "");
}

TEST(SystemOpener, PassesOnlyWebAndMailAddresses)
{
    // Bare addresses with "@" gain "mailto:", and a mailto query keeps only subject, to, cc, bcc
    // and body parameters in their original order; a null expectation means no address is given at
    // all.
    const struct { const char* newURL; const char* expected; } cases[] = {
        { "https://example.com/a?b=c", "https://example.com/a?b=c" },
        { "HTTP://example.com/", "HTTP://example.com/" },
        { "mailto:someone@example.com", "mailto:someone@example.com" },
        { "someone@example.com", "mailto:someone@example.com" },
        { "mailto:?attach=/etc/passwd", "mailto:" },
        { "MAILTO:a@example.com?Subject=Hi&attach=%2Fetc%2Fpasswd&cc=b@example.com&x-cmd=run&body=a%20b",
          "mailto:a@example.com?Subject=Hi&cc=b@example.com&body=a%20b" },
        { "mailto:a@example.com?bcc=c@example.com&to=d@example.com&attachment=x",
          "mailto:a@example.com?bcc=c@example.com&to=d@example.com" },
        { "file:///etc/passwd", nullptr },
        { "javascript:alert(1)", nullptr },
        { "quibbet-custom:run", nullptr },
        { "/usr/bin/xterm", nullptr },
        { "about:blank", nullptr },
        { "", nullptr },
        { "someone@example.com:8080", nullptr }, // has a colon: no mailto, and the "scheme" is junk
    };
    for (const auto& c : cases)
    {
        const auto address = WebView::systemOpenerAddress(c.newURL);
        if (c.expected == nullptr)
            EXPECT_FALSE(address.has_value()) << c.newURL;
        else
            EXPECT_EQ(address.value_or("<none>"), c.expected) << c.newURL;
    }
}

TEST(RunOnMessageThread, RunsAtOnceOnTheMessageThreadAndLaterFromOthers)
{
    bool ranNow = false;
    // The tests run on the message thread, so the call runs before returning.
    runOnMessageThread([&] { ranNow = true; });
    EXPECT_TRUE(ranNow);

    std::atomic<bool> ran { false }, ranOnMessageThread { false }, ranBeforeReturn { false };
    // From another thread the call is queued, and join blocks the message thread, so it cannot run
    // yet.
    std::thread([&]
    {
        runOnMessageThread([&]
        {
            ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ran = true;
        });
        ranBeforeReturn = ran.load();
    }).join();

    EXPECT_FALSE(ranBeforeReturn);
    EXPECT_FALSE(ran); // the message thread has been busy here all along
    // Pumps the message loop for at most 500 × 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && ! ran; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ranOnMessageThread);
}
