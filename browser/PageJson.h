#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The one adapter between JUCE's var (what native functions take and return, as in JUCE 8) and
// the JSON library's value (what the page sends and what the shell's commands read and write).
namespace QB::Browser::PageJson
{

// JSON text from a page as a var. Nothing when the text is not JSON or nests deeper than the
// protocol allows; checked before parsing, so hostile text cannot recurse into a crash.
// Integers that fit become int or int64, other numbers double, null becomes void.
std::optional<juce::var> parse(std::string_view text);

// A var as JSON text that the page's JSON.parse reads back: void, undefined and methods become
// null, as do non-finite numbers; nesting past the protocol's bound is cut off as null.
std::string write(const juce::var& value);

// The value conversions under parse and write, for data that is already in memory. toVar throws
// std::invalid_argument for text that is not UTF-8 (such text could not reach the page intact).
juce::var toVar(const nlohmann::json& value);
nlohmann::json toJson(const juce::var& value);

} // namespace QB::Browser::PageJson
