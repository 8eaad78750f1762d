#pragma once

#include <juce_core/juce_core.h>

namespace QB
{

// Replaces the file by the text, UTF-8 without byte-order mark, line ends unchanged; creates
// missing parent folders. Never throws and never deletes a folder standing at the path: callers
// look for no outcome, so a failure simply leaves the old state behind.
void writeTextFile(const juce::File& file, const juce::String& text);

} // namespace QB
