#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace QB
{

// UTF-8 bytes as a juce::String. Takes the length as given, so text with a NUL in it is not cut
// short, as String(const char*) would cut it.
inline juce::String utf8(std::string_view s)
{
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

} // namespace QB
