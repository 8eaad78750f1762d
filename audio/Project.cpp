#include "Project.h"

#include "JsonReads.h"

namespace QB::Audio
{

namespace
{

// The conversions below pick the library overloads whose type errors are the documented ones:
// get<double> rejects booleans, get<int32_t> and get<float> accept them as 0 or 1.
juce::String text(const nlohmann::json& value)
{
    const auto s = value.get<std::string>();
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

Region parseRegion(const nlohmann::json& json)
{
    Region r;
    r.length = member(json, "length").get<int32_t>();
    r.offset = member(json, "offset").get<int32_t>();
    r.source = text(member(json, "source"));
    r.startTime = member(json, "start_time").get<int32_t>();
    r.name = text(member(json, "name"));
    return r;
}

Track parseTrack(const nlohmann::json& json)
{
    Track t;
    t.name = text(member(json, "name"));
    t.volume = member(json, "volume").get<float>();
    t.trackOrder = member(json, "trackOrder").get<int32_t>();
    t.musicianName = text(member(json, "musicianName"));
    t.instrument = text(member(json, "instrument"));
    // items() walks arrays by index, objects by sorted member name, null not at all and any
    // other single value once.
    for (const auto& item : member(json, "regions").items())
        t.regions.push_back(parseRegion(item.value()));
    return t;
}

} // namespace

Project parseProject(const nlohmann::json& description, const DownloadLimits& limits)
{
    Project p;
    const auto& head = member(description, "project");
    p.sampleRate = member(head, "sample_rate").get<double>();
    p.length = member(head, "length").get<int32_t>();
    p.name = member(head, "name").get<std::string>();

    for (const auto& item : member(description, "tracks").items())
    {
        const auto& key = item.key();
        p.tracks[juce::String::fromUTF8(key.data(), static_cast<int>(key.size()))] = parseTrack(item.value());
    }

    if (description.is_object() && description.contains("sources"))
        p.sources = parseSources(description["sources"], Sources {}, limits);

    return p;
}

} // namespace QB::Audio
