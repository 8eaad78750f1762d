#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace QB::Browser
{

// Bytes from outside (the helper's pipe, a page) as a juce::String. juce::String trusts its
// bytes to be UTF-8 and walks past the end of a truncated sequence, so every byte that does not
// start a well-formed sequence becomes U+FFFD first.
juce::String stringFromUtf8(std::string_view bytes);

} // namespace QB::Browser
