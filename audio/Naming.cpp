#include "Naming.h"

#include "resources/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace QB::Audio
{

namespace
{

bool isForbidden(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == '/' || c == '\\' || c == '<' || c == '>'
           || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

} // namespace

juce::String safePathComponent(const juce::String& name, const juce::String& fallback)
{
    if (name.trim().isEmpty())
        return fallback;

    juce::String out;
    out.preallocateBytes(name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        out += (isForbidden(c) || (c == '~' && out.isEmpty())) ? juce::juce_wchar('_') : c;
    }
    if (out == "." || out == "..")
        return fallback;
    return out;
}

juce::String projectNameText(const Project& project)
{
    auto name = project.name;
    std::replace(name.begin(), name.end(), '\0', '_');
    return utf8(name);
}

juce::String trackFileBaseName(const Track& track, const Project& project)
{
    auto base = projectNameText(project) + "_Track_" + juce::String(static_cast<juce::int64>(track.trackOrder) + 1);
    if (track.musicianName.isNotEmpty())
        base << "_" << track.musicianName;
    if (track.instrument.isNotEmpty())
        base << "_" << track.instrument;
    return base;
}

juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder)
{
    return uniqueExportFile(files, baseName, folder, {});
}

juce::File nextCollisionName(const juce::File& file)
{
    auto stem = file.getFileNameWithoutExtension();
    long n = 0;
    if (stem.endsWithChar(')'))
    {
        const auto inBrackets = stem.fromLastOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
        // strtol reads what atol reads but defines overflow: it saturates. A number at the
        // top of the range has no successor, and counting on from it would name the same
        // file again forever, so it counts as text, like a number that is not positive.
        n = std::strtol(inBrackets.toRawUTF8(), nullptr, 10);
        if (n == LONG_MAX)
            n = 0;
        if (n > 0)
            stem = stem.upToLastOccurrenceOf(" (", false, false);
    }
    stem << " (" << juce::String(static_cast<juce::int64>(n) + 1) << ")";
    return file.getSiblingFile(stem + file.getFileExtension());
}

juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder,
                             const std::vector<juce::File>& reserved)
{
    const auto taken = [&](const juce::File& f)
    { return f.exists() || std::find(reserved.begin(), reserved.end(), f) != reserved.end(); };
    auto file = folder.getChildFile(safePathComponent(baseName) + ".wav");
    while (taken(file))
        file = nextCollisionName(file);
    files.push_back(file);
    return files.back();
}

} // namespace QB::Audio
