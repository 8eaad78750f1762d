#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace QB
{

namespace Utf8Detail
{
// Length of the well-formed sequence at the start of `s`, or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF.
inline std::size_t sequenceLength(std::string_view s)
{
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto b0 = byte(0);
    if (b0 < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xbf; // allowed range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf)
        length = 2;
    else if (b0 >= 0xe0 && b0 <= 0xef)
    {
        length = 3;
        if (b0 == 0xe0)
            lo = 0xa0;
        else if (b0 == 0xed)
            hi = 0x9f;
    }
    else if (b0 >= 0xf0 && b0 <= 0xf4)
    {
        length = 4;
        if (b0 == 0xf0)
            lo = 0x90;
        else if (b0 == 0xf4)
            hi = 0x8f;
    }
    else
        return 0;

    if (s.size() < length || byte(1) < lo || byte(1) > hi)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    return length;
}
} // namespace Utf8Detail

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF): the one test of outside text before it is trusted.
inline bool isUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();)
    {
        const auto length = Utf8Detail::sequenceLength(bytes.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// UTF-8 bytes as a juce::String. Takes the length as given, so text with a NUL in it is not cut
// short, as String(const char*) would cut it. juce::String trusts its bytes and walks past the
// end of a truncated sequence, so every byte that does not start a well-formed sequence becomes
// U+FFFD first: outside bytes can go through here safely.
inline juce::String utf8(std::string_view bytes)
{
    if (isUtf8(bytes))
        return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));

    std::string clean;
    clean.reserve(bytes.size() + 16);
    while (! bytes.empty())
    {
        const auto length = Utf8Detail::sequenceLength(bytes);
        if (length == 0)
        {
            clean += "\xef\xbf\xbd";
            bytes.remove_prefix(1);
        }
        else
        {
            clean.append(bytes.data(), length);
            bytes.remove_prefix(length);
        }
    }
    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

} // namespace QB
