#pragma once

#include <juce_core/juce_core.h>

namespace QB::Browser
{

// $XDG_DATA_HOME and $XDG_CACHE_HOME, or their defaults under the home folder when unset or
// not absolute.
juce::File xdgDataHome();
juce::File xdgCacheHome();

// Creates the folder (and missing parents) for this user alone: 0700, owned by us, a real
// folder and not a link. False when that cannot be had, for instance when someone else
// created it first.
bool makePrivateFolder(const juce::File& folder);

} // namespace QB::Browser
