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

// The longest file name, in UTF-8 bytes, that Linux file systems take (NAME_MAX).
constexpr int maxNameBytes = 255;

// "<project>_Track_<trackOrder + 1>[_<musician>][_<instrument>]", without extension.
juce::String trackFileBaseName(const Track& track, const Project& project);

// trackFileBaseName + `suffix` ("_Full", "_<take name>"), shortened when "<that>.wav" would pass
// maxNameBytes: the project, musician and instrument names lose characters from their ends
// (the longest first) and the suffix and "_Track_<n>" stay whole; only a suffix too long to fit
// beside "_Track_<n>" on its own is cut too. Unchanged whenever it fits.
juce::String trackFileBaseName(const Track& track, const Project& project, const juce::String& suffix);

// "<project>_Mix", the project name shortened the same way.
juce::String mixFileBaseName(const Project& project);

// The project folder's name: safePathComponent of the project name, cut to maxNameBytes.
juce::String projectFolderName(const Project& project);

// The longest start of `text` that is at most `maxBytes` bytes of UTF-8: cut between characters.
juce::String utf8Prefix(const juce::String& text, size_t maxBytes);

// Appends to `files` the first name in `folder` that nothing on disk uses yet:
// "<base>.wav", then "<base> (1).wav", "<base> (2).wav", ... The base name passes through
// safePathComponent first, so the file always lands directly inside `folder`, and every name
// fits maxNameBytes (a base name too long loses characters before its last "_").
juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder);

// The same, but the names in `reserved` count as taken too: files of one export that are named
// together and written at the same time.
juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder,
                             const std::vector<juce::File>& reserved);

// The collision name after `file`'s: "X.wav" -> "X (1).wav", "X (1).wav" -> "X (2).wav". When
// that would pass maxNameBytes, X loses characters before its last "_" so that the suffix of
// the names this program makes ("_Full", "_Mix", "_<take name>") and the number stay whole.
juce::File nextCollisionName(const juce::File& file);

} // namespace QB::Audio
