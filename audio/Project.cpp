#include "Project.h"

#include "JsonReads.h"
#include "resources/Utf8.h"

namespace QB::Audio
{

namespace
{

// The conversions below raise the documented type errors: get<double> rejects booleans,
// readInt32 and readFloat accept them as 0 or 1 and saturate out-of-range numbers.
juce::String text(const nlohmann::json& value)
{
    return utf8(value.get<std::string>());
}

Region parseRegion(const nlohmann::json& json)
{
    Region r;
    r.length = readInt32(member(json, "length"));
    r.offset = readInt32(member(json, "offset"));
    r.source = text(member(json, "source"));
    r.startTime = readInt32(member(json, "start_time"));
    r.name = text(member(json, "name"));
    return r;
}

Track parseTrack(const nlohmann::json& json)
{
    Track t;
    t.name = text(member(json, "name"));
    t.volume = readFloat(member(json, "volume"));
    t.trackOrder = readInt32(member(json, "trackOrder"));
    t.musicianName = text(member(json, "musicianName"));
    t.instrument = text(member(json, "instrument"));
    // items() walks arrays by index, objects by sorted member name, null not at all and any
    // other single value once.
    for (const auto& item : member(json, "regions").items())
        t.regions.push_back(parseRegion(item.value()));
    return t;
}

} // namespace

Project parseProject(const nlohmann::json& description)
{
    Project p;
    const auto& head = member(description, "project");
    p.sampleRate = member(head, "sample_rate").get<double>();
    p.length = readInt32(member(head, "length"));
    p.name = member(head, "name").get<std::string>();

    for (const auto& item : member(description, "tracks").items())
    {
        const auto& key = item.key();
        p.tracks[utf8(key)] = parseTrack(item.value());
    }

    if (description.is_object() && description.contains("sources"))
        p.sourceList = readSourceList(description["sources"]);

    return p;
}

} // namespace QB::Audio
