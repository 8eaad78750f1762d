/*
 * Builds fixtures for the audio export tests: temporary folders, JSON for sources, regions, tracks
 * and projects, and wrappers around the exporter's own calls. downloadSources serves each clip as
 * float WAV on an HttpServer route and hands the resulting list to parseSources, so test sources
 * go through the real download path. prepareByType and prepareByTypeAsArriving build a request
 * with requestFor, then pass prepareFile or prepareFileAsArriving the entry of PreparedFiles under
 * recordKey of that request, where the result is recorded.
 */
#pragma once

#include "Reference.h"
#include "audio/Exports.h"
#include "audio/WavWriter.h"
#include "tests/support/HttpServer.h"
#include "tests/support/WavBytes.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace QB::Test
{

// A fresh folder under the test's TMPDIR, removed afterwards.
struct TempFolder
{
    // createTempFile only names an unused path in the temp directory, and the constructor body
    // then makes it a directory.
    TempFolder() : folder(juce::File::createTempFile("folder"))
    {
        folder.createDirectory();
    }
    // Removes everything written beneath the folder, so one test's exports never meet the next
    // test.
    ~TempFolder() { folder.deleteRecursively(); }

    // Lets a test write folder / "x.wav" for a child path; the child itself is not created.
    juce::File operator/(const juce::String& name) const { return folder.getChildFile(name); }

    juce::File folder;
};

inline HttpResponse wavResponse(const std::string& body)
{
    return HttpResponse {200, "audio/wav", body, 0, {}};
}

// A source list {"<id>": {"url": ...}} for the given ids and urls.
inline nlohmann::json sourceList(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    auto list = nlohmann::json::object();
    for (const auto& [id, url] : entries)
        list[id] = {{"url", url}};
    return list;
}

inline nlohmann::json regionJson(const std::string& source, int start, int length, int offset,
                                 const std::string& name = "r")
{
    return {{"source", source}, {"start_time", start}, {"length", length}, {"offset", offset}, {"name", name}};
}

inline nlohmann::json trackJson(const std::string& name, int trackOrder, nlohmann::json regions = nlohmann::json::array(),
                                const std::string& musician = "", const std::string& instrument = "",
                                double volume = 1.0)
{
    return {{"name", name}, {"volume", volume}, {"trackOrder", trackOrder}, {"musicianName", musician},
            {"instrument", instrument}, {"regions", std::move(regions)}};
}

// A length of 200000 here yields 200000 frames per rendered file, as JobTest counts rendered
// samples.
inline nlohmann::json projectJson(nlohmann::json tracks, int length = 1000, const std::string& name = "Demo",
                                  double sampleRate = 48000)
{
    return {{"project", {{"sample_rate", sampleRate}, {"length", length}, {"name", name}}},
            {"tracks", std::move(tracks)}};
}

// A source set holding one source per (id, samples per channel) as float WAV, fetched through
// a real server like every other source.
inline Audio::Sources downloadSources(HttpServer& server,
                                      const std::vector<std::pair<std::string, std::vector<std::vector<float>>>>& clips)
{
    auto list = nlohmann::json::object();
    for (const auto& [id, channels] : clips)
    {
        // Each clip is served at "/<id>.wav" as 48 kHz float32 WAV, and that route's URL becomes
        // the source's url.
        server.route("/" + id + ".wav", wavResponse(wavBytes(channels, 48000, WavSampleFormat::float32)));
        list[id] = {{"url", server.url("/" + id + ".wav")}};
    }
    // Parsing against an empty Sources means no source is already held, so every clip is fetched
    // from the server.
    return Audio::parseSources(list, Audio::Sources {});
}

// Writes a buffer with the exporter's 24-bit writer, as one block.
inline bool writeWav24(const juce::File& target, double sampleRate, const juce::AudioBuffer<float>& buffer)
{
    // The writer is told the full sample count up front, and all samples are written from frame 0
    // in one call.
    Audio::Wav24Writer writer(target, sampleRate, buffer.getNumChannels(), buffer.getNumSamples());
    std::vector<char> scratch;
    // The && makes commit run only when the write succeeded, so a failed write returns false
    // without committing.
    return writer.write(0, buffer.getArrayOfReadPointers(), buffer.getNumSamples(), scratch) && writer.commit();
}

// "prepareFile" of the page's `type` (and `id`) from a complete source set, recorded into
// `prepared` under its key, as the export session does.
inline Audio::PrepareRequest requestFor(const std::string& type, const std::string& id, const Audio::Project& p)
{
    // The export kind is derived from the type string, while the type and id are also kept as
    // given.
    return {Audio::exportKindOf(type), type, id, p};
}

// The job defaults to an empty Job; the JobTest cases pass one carrying a cancel flag or a
// progress callback.
inline Audio::ExportResult prepareByType(const std::string& type, const std::string& id, const Audio::Project& p,
                                         const Audio::Sources& cache, const juce::File& folder,
                                         Audio::PreparedFiles& prepared, const Audio::Job& job = {})
{
    const auto request = requestFor(type, id, p);
    return Audio::prepareFile(request, cache, folder, prepared[Audio::recordKey(request)], job);
}

inline Audio::ExportResult prepareByTypeAsArriving(const std::string& type, const std::string& id,
                                                   const Audio::Project& p, const Audio::SourceArrivals& arrivals,
                                                   const juce::File& folder, Audio::PreparedFiles& prepared)
{
    const auto request = requestFor(type, id, p);
    // Same recording as prepareByType, but sources come from arrivals instead of a complete set,
    // and no job is passed.
    return Audio::prepareFileAsArriving(request, arrivals, folder, prepared[Audio::recordKey(request)]);
}

inline std::vector<std::string> names(const Audio::FileList& files)
{
    // Only the last path component of each file, in list order, so tests compare names without
    // temp folder paths.
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.getFileName().toStdString());
    return out;
}

} // namespace QB::Test
