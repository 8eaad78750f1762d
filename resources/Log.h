#pragma once

#include <juce_core/juce_core.h>

namespace QB::Log
{

// The user's log, for bug reports: $XDG_STATE_HOME/Quibbet/quibbet.log (default
// ~/.local/state), one line per event, each starting with the local time in ISO 8601. Before a
// line would take the file past maxBytes it moves to quibbet.log.1, replacing the older one.
// The file is the user's alone (0600 in a 0700 folder): it names folders and addresses.
// Any thread; a file that cannot be written loses the line and nothing else happens.
void write(const juce::String& event);

constexpr juce::int64 maxBytes = 5 * 1024 * 1024;
// A line never grows past this; longer events (a page's text, say) are cut.
constexpr int maxLineChars = 4000;

juce::File file();

// The event as it goes into the file after the time: control characters (C0, C1), line and
// paragraph separators and format characters become \u{XXXX}, so every event stays one line
// that shows what was written, and overlong text ends in "...".
juce::String oneLine(const juce::String& event);

} // namespace QB::Log
