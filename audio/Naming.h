#pragma once

#include "Project.h"

#include <vector>

namespace QB::Audio
{

// Turns a name from the page into one safe path component: path separators, NUL, control
// characters and characters that common file systems refuse (< > : " | ? *) become "_", as does
// a leading "~" (which juce::File would expand to a home folder); ".", ".." and names that are
// empty or only blanks become `fallback`. Everything else, non-ASCII included, is kept.
juce::String safePathComponent(const juce::String& name, const juce::String& fallback = "Untitled");

// The project name as text; NUL bytes, which juce::String cannot hold, become "_".
juce::String projectNameText(const Project& project);

// "<project>_Track_<trackOrder + 1>[_<musician>][_<instrument>]", without extension.
juce::String trackFileBaseName(const Track& track, const Project& project);

// Appends to `files` the first name in `folder` that nothing on disk uses yet:
// "<base>.wav", then "<base> (1).wav", "<base> (2).wav", ... The base name passes through
// safePathComponent first, so the file always lands directly inside `folder`.
juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder);

// The same, but the names in `reserved` count as taken too: files of one export that are named
// together and written at the same time.
juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder,
                             const std::vector<juce::File>& reserved);

// The collision name after `file`'s: "X.wav" -> "X (1).wav", "X (1).wav" -> "X (2).wav".
juce::File nextCollisionName(const juce::File& file);

} // namespace QB::Audio
