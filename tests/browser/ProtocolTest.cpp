// The pure parts shared by the component and the helper: framing, nesting bounds, the page's
// JSON in both directions, and origins.
#include "browser/DesktopScale.h"
#include "browser/Origin.h"
#include "browser/PageJson.h"
#include "browser/Protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace QB::Browser;

TEST(BrowserProtocol, FramesSurviveAnySplitOfTheStream)
{
    const nlohmann::json first = {{"t", "message"}, {"text", "h\xC3\xA9llo \xE2\x80\xA8 \xF0\x9D\x84\x9E \"quoted\""}};
    const nlohmann::json big = {{"t", "eval"}, {"script", std::string(3 << 20, 'x')}};
    // Three frames back to back: a message with escaped and non-ASCII text, a script of 3 MiB, and
    // a short stop.
    const auto stream = Protocol::encode(first) + Protocol::encode(big) + Protocol::encode({{"t", "stop"}});

    // Chunks of 1 byte, 7 bytes, 64 KiB and the whole stream split headers and bodies at every
    // kind of boundary.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(65536), stream.size()})
    {
        Protocol::FrameReader reader;
        std::vector<nlohmann::json> out;
        for (std::size_t i = 0; i < stream.size(); i += chunk)
        {
            reader.append(stream.data() + i, std::min(chunk, stream.size() - i));
            // next hands out one decoded frame per call until no complete frame is left in the
            // buffer, so it is drained after every append.
            while (auto m = reader.next())
                out.push_back(*m);
            if (chunk == 1 && out.size() == 2)
                break; // byte by byte through 3 MB is slow and proves nothing more
        }
        // Only two frames are required, because the byte-by-byte run stops after the second.
        ASSERT_GE(out.size(), 2u) << "chunk " << chunk;
        EXPECT_EQ(out[0], first);
        EXPECT_EQ(out[1], big);
        EXPECT_FALSE(reader.isBroken());
    }
}

TEST(BrowserProtocol, OversizedOrForeignFramesBreakTheStream)
{
    const std::string oversized = "\xff\xff\xff\x7f{}";
    // A well-formed frame whose JSON is an array rather than an object.
    const auto notObject = Protocol::encode(nlohmann::json::array({1, 2})); // an array frame
    std::string deep(1000, '[');
    deep = std::string("\x00\x00\x00\x00", 4) + deep;
    // The first two header bytes are set to the low and high byte of 1000, the count of brackets
    // that follow, so the body's depth is what the reader has to refuse.
    deep[0] = char(1000 & 0xff);
    deep[1] = char(1000 >> 8);

    for (const auto& bytes : {oversized, notObject, deep})
    {
        Protocol::FrameReader reader;
        reader.append(bytes.data(), bytes.size());
        // A refused stream yields no frame and leaves the reader broken.
        EXPECT_FALSE(reader.next().has_value());
        EXPECT_TRUE(reader.isBroken());
    }
}

TEST(BrowserProtocol, APageMessageAtTheLimitFitsAFrameHoweverItEscapes)
{
    // The worst characters for escaping: a control character grows sixfold, a quote twofold.
    for (const char worst : {'\x01', '"'})
    {
        // The uri and a large gen add to the envelope around the text, so the bound is checked on
        // the whole message.
        const nlohmann::json message = {{"t", "message"},
                                        {"text", std::string(Protocol::maxPageMessageBytes, worst)},
                                        {"uri", "http://127.0.0.1:5173/"},
                                        {"gen", 1u << 30}};
        const auto frame = Protocol::encode(message);
        // The first 4 bytes are the header, so this compares only the JSON body with
        // maxFrameBytes.
        EXPECT_LE(frame.size() - 4, Protocol::maxFrameBytes);

        Protocol::FrameReader reader;
        reader.append(frame.data(), frame.size());
        const auto back = reader.next();
        ASSERT_TRUE(back.has_value());
        // The text comes back at its full length.
        EXPECT_EQ((*back)["text"].get_ref<const std::string&>().size(), Protocol::maxPageMessageBytes);
        EXPECT_FALSE(reader.isBroken());
    }
}

TEST(BrowserProtocol, NestingIsCountedOutsideStringsOnly)
{
    struct Case
    {
        std::string text;
        int limit;
        bool within;
    };
    // Brackets inside strings do not count, even after an escaped quote; an escaped backslash does
    // not escape the closing quote, so the brackets after it count again.
    const Case cases[] = {
        {"[[[1]]]", 3, true},
        {"[[[1]]]", 2, false},
        {R"({"a":"[[[[[[","b":{"c":[]}})", 3, true},
        {R"(["\"[[[[", [[["x"]]]])", 3, false},
        {R"(["\\", [[1]]])", 3, true},
        {std::string(200000, '['), 512, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Protocol::nestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(BrowserPageJson, ParsesPageValuesAndRefusesHostileText)
{
    // 5000000000 does not fit 32 bits and must come back as int64; the surrogate-pair escape must
    // come back as a single character.
    auto v = PageJson::parse(R"({"n": 3, "big": 5000000000, "f": 1.5, "s": "h\u00e9 \ud834\udd1e", "a": [true, null]})");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)["n"].isInt());
    EXPECT_EQ(int((*v)["n"]), 3);
    EXPECT_EQ(juce::int64((*v)["big"]), 5000000000LL);
    EXPECT_DOUBLE_EQ(double((*v)["f"]), 1.5);
    EXPECT_EQ((*v)["s"].toString(), juce::String::fromUTF8("h\xC3\xA9 \xF0\x9D\x84\x9E"));
    EXPECT_TRUE((*v)["a"][1].isVoid());

    EXPECT_FALSE(PageJson::parse(std::string(1 << 20, '[')).has_value()); // would recurse into a crash
    // Truncated text and text that is not JSON are refused too.
    EXPECT_FALSE(PageJson::parse("{\"a\": ").has_value());
    EXPECT_FALSE(PageJson::parse("not json").has_value());
}

TEST(BrowserPageJson, WritesTextThatParsesBackExactly)
{
    // The DynamicObject is owned by the var built from it below.
    auto* object = new juce::DynamicObject();
    // Escapes, a control character, a tab and non-ASCII characters must survive writing and
    // parsing back.
    object->setProperty("text", juce::String::fromUTF8("line\xE2\x80\xA8sep\xE2\x80\xA9 \"q\" \\ \x07 \t \xF0\x9D\x84\x9E"));
    object->setProperty("list", juce::Array<juce::var>{1, 2.5, juce::var(), false});
    object->setProperty("nan", std::numeric_limits<double>::quiet_NaN());
    const juce::var value(object);

    const auto text = PageJson::write(value);
    const auto back = nlohmann::json::parse(text);
    EXPECT_EQ(back["text"].get<std::string>(), "line\xE2\x80\xA8sep\xE2\x80\xA9 \"q\" \\ \x07 \t \xF0\x9D\x84\x9E");
    EXPECT_EQ(back["list"], nlohmann::json::parse("[1, 2.5, null, false]"));
    // NaN has no JSON form and is written as null, as are void and undefined vars.
    EXPECT_TRUE(back["nan"].is_null());
    EXPECT_EQ(PageJson::write(juce::var()), "null");
    EXPECT_EQ(PageJson::write(juce::var(juce::var::undefined())), "null");
}

TEST(BrowserOrigin, ComparesSchemeHostAndPort)
{
    struct Case
    {
        const char* address;
        const char* origin;
    };
    // originOf lowercases scheme and host, fills in the default port, and drops user info, path,
    // query and fragment; non-web schemes and bad ports give an empty string, while leading zeros
    // in a port are accepted.
    const Case cases[] = {
        {"http://127.0.0.1:5173/app?x=1#y", "http://127.0.0.1:5173"},
        {"HTTPS://Example.COM/path", "https://example.com:443"},
        {"http://example.com", "http://example.com:80"},
        {"http://user:pw@host.test:8080/", "http://host.test:8080"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"file:///tmp/page.html", ""},
        {"about:blank", ""},
        {"data:text/html,hi", ""},
        {"http://host:12ab/", ""},
        {"http://127.0.0.1:4294972469/", ""}, // 2^32 + 5173: no port, not 5173 wrapped
        {"http://127.0.0.1:0005173/", "http://127.0.0.1:5173"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(originOf(c.address), juce::String(c.origin)) << c.address;

    // As a page's location.origin writes it, for the check that runs inside the page.
    EXPECT_EQ(webOrigin("http://127.0.0.1:5173/app"), "http://127.0.0.1:5173");
    // webOrigin leaves out the default port, as location.origin does, and keeps any other port.
    EXPECT_EQ(webOrigin("HTTPS://Example.COM:443/path"), "https://example.com");
    EXPECT_EQ(webOrigin("http://example.com:8080/"), "http://example.com:8080");
    EXPECT_EQ(webOrigin("file:///tmp/x.html"), "");

    const juce::StringArray trusted{"http://127.0.0.1:5173/"};
    EXPECT_TRUE(isTrustedOrigin("http://127.0.0.1:5173/deep/page.html", trusted));
    EXPECT_FALSE(isTrustedOrigin("http://127.0.0.1:5174/", trusted));
    // Only an exact origin matches: another port, another host name for the same address, another
    // scheme or a longer host fails, and a file address is never trusted, even when listed.
    EXPECT_FALSE(isTrustedOrigin("http://localhost:5173/", trusted));
    EXPECT_FALSE(isTrustedOrigin("https://127.0.0.1:5173/", trusted));
    EXPECT_FALSE(isTrustedOrigin("http://127.0.0.1:5173.evil.test/", trusted));
    EXPECT_FALSE(isTrustedOrigin("file:///tmp/x.html", juce::StringArray{"file:///tmp/x.html"}));
}

TEST(DesktopScale, ChosenFromGdkScaleThenXftDpi)
{
    struct Case
    {
        const char *gdkScale, *xftDpi;
        std::optional<double> expected;
    };
    // A valid whole GDK scale wins; failing that, Xft.dpi divided by 96 is used, e.g. 144 / 96 =
    // 1.5; zero, huge, empty or unreadable values leave no choice.
    const Case cases[] = {
        {nullptr, nullptr, std::nullopt}, // JUCE keeps its own idea
        {"2", nullptr, 2.0},
        {nullptr, "192", 2.0},
        {"2", "192", 2.0}, // a desktop at scale 2 sets both; never 4
        {"1", "192", 1.0},
        {nullptr, "144", 1.5},
        {nullptr, " 120 ", 1.25}, // X resources keep the blanks around a value
        {"1.5", "96", 1.0},               // GTK takes whole numbers only: the bad one is skipped
        {"0", nullptr, std::nullopt},
        {"1e9", nullptr, std::nullopt},
        {"nan", "nan", std::nullopt},
        {"", "10000", std::nullopt},
        {"two", "96x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseDesktopScale(c.gdkScale, c.xftDpi), c.expected)
            << (c.gdkScale ? c.gdkScale : "(none)") << " / " << (c.xftDpi ? c.xftDpi : "(none)");
}

TEST(DesktopScale, GtkGetsWholeNumbersAndThePageZoomsTheRest)
{
    // gdkScaleFor rounds down to a whole number, caps huge values at 8 and turns NaN into 1.
    EXPECT_EQ(Protocol::gdkScaleFor(1.0), 1);
    EXPECT_EQ(Protocol::gdkScaleFor(1.5), 1);
    EXPECT_EQ(Protocol::gdkScaleFor(2.0), 2);
    EXPECT_EQ(Protocol::gdkScaleFor(2.5), 2);
    EXPECT_EQ(Protocol::gdkScaleFor(1e300), 8);
    EXPECT_EQ(Protocol::gdkScaleFor(std::nan("")), 1);
}
