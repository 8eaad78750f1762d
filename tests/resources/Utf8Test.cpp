// Outside bytes become juce::Strings only through utf8(): invalid sequences must not reach JUCE,
// which trusts its bytes and reads past the end of a truncated sequence.
#include "resources/Utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    struct Case
    {
        std::string bytes;
        const char* text; // UTF-8
    };
    const Case cases[] = {
        {"h\xC3\xA9 \xF0\x9D\x84\x9E", "h\xC3\xA9 \xF0\x9D\x84\x9E"},
        {"a\xC3", "a\xEF\xBF\xBD"},                                               // cut short
        {"\x80z", "\xEF\xBF\xBDz"},                                               // stray continuation
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(QB::utf8(c.bytes), juce::String::fromUTF8(c.text)) << c.bytes;
}
