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

int64_t bytesOf(const juce::String& s)
{
    return static_cast<int64_t>(s.getNumBytesAsUTF8());
}

// A piece of a file name. Pieces of level 0 are shortened first, those of level 1 only when
// level 0 alone cannot make room, those of level 2 never.
struct Piece
{
    juce::String text;
    int level;
};

int64_t bytesOf(const std::vector<Piece>& pieces)
{
    int64_t total = 0;
    for (const auto& p : pieces)
        total += bytesOf(p.text);
    return total;
}

// Cuts the pieces of `level` to one common length, the largest that keeps them within `budget`
// bytes together: the longest lose most, short ones nothing.
void shortenEvenly(std::vector<Piece>& pieces, int level, int64_t budget)
{
    const auto sumCapped = [&](int64_t cap)
    {
        int64_t sum = 0;
        for (const auto& p : pieces)
            if (p.level == level)
                sum += std::min(bytesOf(p.text), cap);
        return sum;
    };
    int64_t low = 0, high = 0;
    for (const auto& p : pieces)
        if (p.level == level)
            high = std::max(high, bytesOf(p.text));
    while (low < high)
    {
        const auto mid = low + (high - low + 1) / 2;
        if (sumCapped(mid) <= budget)
            low = mid;
        else
            high = mid - 1;
    }
    for (auto& p : pieces)
        if (p.level == level)
            p.text = utf8Prefix(p.text, static_cast<size_t>(low));
}

// The pieces joined, shortened level by level until the name and `extension` fit maxNameBytes.
juce::String fitName(std::vector<Piece> pieces, const juce::String& extension)
{
    const auto limit = maxNameBytes - bytesOf(extension);
    for (int level = 0; level < 2 && bytesOf(pieces) > limit; ++level)
    {
        int64_t others = 0;
        for (const auto& p : pieces)
            if (p.level != level)
                others += bytesOf(p.text);
        shortenEvenly(pieces, level, std::max<int64_t>(limit - others, 0));
    }
    juce::String name;
    for (const auto& p : pieces)
        name << p.text;
    return name;
}

// `stem` cut so that `ending` fits after it within maxNameBytes. Room comes out of the text before
// its last "_", so the suffix of the names this program makes ("_Full", "_Mix", "_<take name>")
// stays whole; a suffix that is all there is loses its end.
juce::String fitStem(const juce::String& stem, const juce::String& ending)
{
    const auto over = bytesOf(stem) + bytesOf(ending) - maxNameBytes;
    if (over <= 0)
        return stem;
    const int split = stem.lastIndexOfChar('_');
    const auto head = split > 0 ? stem.substring(0, split) : stem;
    const auto tail = split > 0 ? stem.substring(split) : juce::String();
    const auto cut = utf8Prefix(head, static_cast<size_t>(std::max<int64_t>(bytesOf(head) - over, 0))) + tail;
    return utf8Prefix(cut, static_cast<size_t>(std::max<int64_t>(maxNameBytes - bytesOf(ending), 0)));
}

} // namespace

juce::String utf8Prefix(const juce::String& text, size_t maxBytes)
{
    const auto* raw = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    if (size <= maxBytes)
        return text;
    auto cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xc0) == 0x80)
        --cut; // never inside a character
    return juce::String::fromUTF8(raw, static_cast<int>(cut));
}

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

juce::String trackFileBaseName(const Track& track, const Project& project, const juce::String& suffix)
{
    std::vector<Piece> pieces {{projectNameText(project), 0},
                               {"_Track_" + juce::String(static_cast<juce::int64>(track.trackOrder) + 1), 2}};
    if (track.musicianName.isNotEmpty())
        pieces.insert(pieces.end(), {{"_", 2}, {track.musicianName, 0}});
    if (track.instrument.isNotEmpty())
        pieces.insert(pieces.end(), {{"_", 2}, {track.instrument, 0}});
    pieces.push_back({suffix, 1});
    return fitName(std::move(pieces), ".wav");
}

juce::String mixFileBaseName(const Project& project)
{
    return fitName({{projectNameText(project), 0}, {"_Mix", 2}}, ".wav");
}

juce::String projectFolderName(const Project& project)
{
    return utf8Prefix(safePathComponent(projectNameText(project)), maxNameBytes);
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
    const auto number = " (" + juce::String(static_cast<juce::int64>(n) + 1) + ")";
    const auto extension = file.getFileExtension();
    stem = fitStem(stem, number + extension);
    return file.getSiblingFile(stem + number + extension);
}

juce::File& uniqueExportFile(std::vector<juce::File>& files, const juce::String& baseName, const juce::File& folder,
                             const std::vector<juce::File>& reserved)
{
    const auto taken = [&](const juce::File& f)
    { return f.exists() || std::find(reserved.begin(), reserved.end(), f) != reserved.end(); };
    // Base names from trackFileBaseName and mixFileBaseName fit already; others are cut here.
    auto file = folder.getChildFile(fitStem(safePathComponent(baseName), ".wav") + ".wav");
    while (taken(file))
        file = nextCollisionName(file);
    files.push_back(file);
    return files.back();
}

} // namespace QB::Audio
