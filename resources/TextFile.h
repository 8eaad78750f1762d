#pragma once

#include <juce_core/juce_core.h>

namespace QB
{

// Replaces the file by the text, UTF-8 without byte-order mark, line ends unchanged; creates
// missing parent folders. Never throws and never deletes a folder standing at the path; a
// failure leaves the old state behind and returns false.
bool writeTextFile(const juce::File& file, const juce::String& text);

} // namespace QB
