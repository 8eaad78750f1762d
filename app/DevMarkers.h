#pragma once

#include <juce_core/juce_core.h>

namespace QB::GUI
{

// Developer switches are empty files in "QuibbetDev" on the user's desktop. True when the named
// file is there and is not a folder; nothing is created when it is missing.
bool devMarkerExists(const juce::String& name);

// True when any of the developer switches is there: a developer's machine.
bool anyDevMarkerExists();

} // namespace QB::GUI
