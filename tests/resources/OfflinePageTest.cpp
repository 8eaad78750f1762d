/*
 * Checks the embedded offline page by its raw bytes. It must be valid UTF-8 HTML whose every line
 * ends in CRLF, and it must carry its fixed texts and status-script hooks. It must also reference
 * nothing outside itself. offlinePage returns an empty string when the entry is missing, so the
 * first assertion catches an absent resource.
 */
#include "resources/Resources.h"
#include "resources/Utf8.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{

std::string offlinePage()
{
    const auto& entry = QB::getResource("no-internet-page.html");
    // The copy takes the entry's size rather than looking for a terminator.
    return entry.data != nullptr ? std::string(entry.data, (size_t) entry.size) : std::string();
}

TEST(OfflinePage, IsUtf8HtmlWithCrLfLineEnds)
{
    const auto page = offlinePage();
    ASSERT_FALSE(page.empty());
    // rfind with start 0 can only match at position 0, so this is a prefix test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(page.data(), (int) page.size()));

    int lines = 0;
    for (size_t i = 0; i < page.size(); ++i)
    {
        if (page[i] == '\n')
        {
            // Together with the CR check below, every line end must be exactly CRLF; a lone LF or
            // a lone CR fails at its byte offset.
            ASSERT_TRUE(i > 0 && page[i - 1] == '\r') << "bare LF at byte " << i;
            ++lines;
        }
        else if (page[i] == '\r')
        {
            ASSERT_TRUE(i + 1 < page.size() && page[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
    EXPECT_GT(lines, 10);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
}

TEST(OfflinePage, CarriesItsTextsAndStatusScript)
{
    const auto page = offlinePage();
    // Matched as byte substrings; the escaped bytes are compared as UTF-8, not decoded.
    for (auto* text : {
             "<html lang=\"en\">",
             "<meta charset=\"UTF-8\">",
             "content=\"width=device-width, initial-scale=1.0\"",
             "<title>Your Beat is Disconnected - Quibbet</title>",
             "Your Beat is <span class=\"highlight\">Disconnected</span>",
             "Looks like your internet connection decided to take a solo break.</span><br>",
             "Let's get you back in the mix! \xF0\x9F\x8E\xA7",
             "Browser Online: <span id=\"onlineStatus\">\xE2\x9D\x8C</span>",
             "Check your internet connection",
             "Try refreshing the page",
             "Wait a moment and try again",
             "<footer>Quibbet</footer>",
             "Browser reports online, redirecting...",
             "#1a1a1a 0%, #000000 50%, #0f0f23 100%",
             "\"localhost\"",
             "\"127.0.0.1\"",
             "addEventListener(\"online\"",
             "addEventListener(\"offline\"",
         })
        EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST(OfflinePage, LoadsNothingFromOutside)
{
    // Shown exactly when the network is gone: anything it fetched would be missing.
    const auto page = QB::utf8(offlinePage()).toLowerCase();
    // Lowercased first, so upper-case forms such as HREF= are caught too.
    for (auto* reference : { "http:", "https:", "src=", "href=", "url(", "@import", "<link", "<img", "<iframe" })
        EXPECT_FALSE(page.contains(reference)) << reference;
}

} // namespace
