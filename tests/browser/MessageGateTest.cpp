// The helper's judgement of page messages before anything is copied to the app: the token, the
// kind, the posting document's origin, the size limit and the budget of messages in flight.
#include "browser/Protocol.h"
#include "browser/helper/MessageGate.h"

#include <gtest/gtest.h>

using namespace QB::Browser::Helper;

namespace
{
// The token every admitted message must begin with; raw() puts it first, and the cases vary what
// follows.
const std::string token = "0123456789abcdef";

// Lays a message out as token, a single kind character, the posting document's address, a newline,
// then the text.
std::string raw(char kind, const std::string& address, const std::string& text)
{
    return token + kind + address + "\n" + text;
}
} // namespace

TEST(MessageGate, AdmitsOnlyTokenedMessagesFromTrustedDocuments)
{
    // The one trusted origin; the cases vary its scheme, host and port, and the host is compared
    // without regard to case.
    const TrustedOrigins home({"http://localhost:5173/"});
    MessageGate gate(token, home);
    using Kind = MessageGate::Admitted::Kind;

    struct Case
    {
        const char* name;
        std::string text;
        bool admitted;
    };
    // Every case is judged in turn on the same gate; the last one is admitted although its address
    // is not trusted, so a 'd' note is not held to the origin.
    const Case cases[] = {
        {"a page message of the web app", raw('m', "http://localhost:5173/app?x=1", "{}"), true},
        {"a new window it names", raw('w', "http://localhost:5173/", "https://example.com/"), true},
        {"the host in capitals", raw('m', "http://LOCALHOST:5173/", "{}"), true},
        {"another host", raw('m', "http://127.0.0.1:5173/", "{}"), false},
        {"another port", raw('m', "http://localhost:5174/", "{}"), false},
        {"another scheme", raw('m', "https://localhost:5173/", "{}"), false},
        {"a file page", raw('m', "file:///tmp/a.html", "{}"), false},
        {"a wrong token", "fedcba9876543210m" "http://localhost:5173/\n{}", false},
        {"no token at all", "{}", false},
        {"an unknown kind", raw('x', "http://localhost:5173/", "{}"), false},
        {"no address line", token + "m" + "http://localhost:5173/", false},
        {"a note of drops in a foreign page", raw('d', "http://127.0.0.1:5173/", "not the web app's origin"), true},
    };
    for (const auto& c : cases)
    {
        const auto result = gate.judge(c.text);
        EXPECT_EQ(result.has_value(), c.admitted) << c.name;
        // An admitted page message stays counted in flight until done() gives its size back; only
        // page messages are released here, and the final zero shows the other kinds were never
        // counted.
        if (result && result->kind == Kind::pageMessage)
            gate.done(result->text.size());
    }

    const auto window = gate.judge(raw('w', "http://localhost:5173/", "https://example.com/"));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->kind, Kind::newWindow);
    EXPECT_EQ(window->address, "http://localhost:5173/");
    EXPECT_EQ(window->text, "https://example.com/");
    EXPECT_EQ(gate.bytesInFlight(), 0u);
}

TEST(MessageGate, DropsPastTheSizeLimitAndTheBudgetInFlight)
{
    const TrustedOrigins home({"http://localhost:5173/"});
    MessageGate gate(token, home);
    const auto address = std::string("http://localhost:5173/");
    // A text exactly at the per-message limit; one byte more is over it.
    const std::string big(QB::Browser::Protocol::maxPageMessageBytes, 'x');

    EXPECT_FALSE(gate.judge(raw('m', address, big + "x")));

    // Two at the limit fill the budget; a third waits for nothing and is dropped.
    ASSERT_TRUE(gate.judge(raw('m', address, big)));
    ASSERT_TRUE(gate.judge(raw('m', address, big)));
    // Two messages at the limit add up to the whole budget, so the budget is exactly twice the
    // per-message limit.
    EXPECT_EQ(gate.bytesInFlight(), QB::Browser::Protocol::maxPageBytesInFlight);
    EXPECT_FALSE(gate.judge(raw('m', address, "{}")));
    // New windows are no page messages: they pass while the budget is full.
    EXPECT_TRUE(gate.judge(raw('w', address, "https://example.com/")));

    // The app finishes one: room for another.
    gate.done(big.size());
    // Once done() frees one big message, a two-byte one fits again; it and the remaining big one
    // are then released, which brings the count back to zero.
    EXPECT_TRUE(gate.judge(raw('m', address, "{}")));
    gate.done(2);
    gate.done(big.size());
    EXPECT_EQ(gate.bytesInFlight(), 0u);
}

TEST(MessageGate, TrustedOriginsAsPagesWriteThem)
{
    // webOrigins writes each entry as a page does: the path and the default port 80 are dropped,
    // and the file page and the text with no web origin are left out.
    const TrustedOrigins origins({"http://localhost:5173/", "https://app.quibbet.com/", "http://[::1]:8080/x",
                                  "http://example.com:80/", "file:///tmp/page.html", "not an address"});
    EXPECT_EQ(origins.webOrigins(), (std::vector<std::string>{"http://localhost:5173", "https://app.quibbet.com",
                                                              "http://[::1]:8080", "http://example.com"}));
    // contains compares origins, so an explicit 443 and a deep path still match, while a longer
    // host name or another scheme does not.
    EXPECT_TRUE(origins.contains("https://app.quibbet.com:443/deep/page"));
    EXPECT_TRUE(origins.contains("http://[::1]:8080/"));
    EXPECT_FALSE(origins.contains("https://app.quibbet.com.evil.example/"));
    EXPECT_FALSE(origins.contains("http://app.quibbet.com/"));
}
