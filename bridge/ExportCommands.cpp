/*
 * Implements the export commands: each one reads its payload into a typed request, hands it to the
 * ExportSession with an ExportProgress that reports to the calling page, then logs the outcome and
 * turns it into page events. The progress sender and session listener capture the page and the
 * progress object by reference, so they are only used while the command runs. The download folder
 * is read once per command, and the export folder is derived from it only for the log line.
 * prepareFile and exportRegion count two progress parts, while exportProject counts one.
 */
#include "bridge/ExportCommands.h"

#include "audio/Preferences.h"
#include "bridge/ExportProgress.h"
#include "bridge/PayloadReads.h"
#include "resources/Log.h"
#include "resources/Utf8.h"

namespace QB::GUI::Commands
{

namespace
{
juce::File downloadFolder()
{
    // The folder choice may write the path on the message thread meanwhile; the accessor locks.
    return Audio::Preferences::getInstance()->getPath();
}

// The lambda keeps a reference to page, so the sender must not outlive the CallingPage; here it
// lives only inside the ExportProgress of the same command.
ExportProgress::Send progressTo(const CallingPage& page)
{
    return [&page](const nlohmann::json& event) { page.send("onExportProgress", event); };
}

Audio::ExportSession::Listener listenerFor(ExportProgress& progress, const CallingPage& page)
{
    // Each part's report goes to ExportProgress::update, which keeps the larger counts. page.shown
    // is passed through unchanged as the listener's second member.
    return {[&progress](int part, int64_t done, int64_t total) { progress.update(part, done, total); }, page.shown};
}

// One line per export for the user's log: what was asked for and which files came out.
void logExport(const juce::String& what, const Audio::ExportResult& result, const juce::File& folder,
               const Audio::FileList& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add(f.getFileName());
    // The precedence is the same as in preparedEvent: cancelled over failed over incomplete. A
    // complete export adds no word, so the line reads like "export mix: 2 file(s) in <folder>:
    // a.wav, b.wav".
    const auto state = result.cancelled         ? juce::String("cancelled, ")
                       : ! result.written       ? "failed (" + QB::utf8(result.message) + "), "
                       : result.missing.empty() ? juce::String()
                                                : juce::String("incomplete, ");
    Log::write("export " + what + ": " + state + juce::String(files.size()) + " file(s) in " + folder.getFullPathName()
               + (names.isEmpty() ? juce::String() : ": " + names.joinIntoString(", ")));
}

nlohmann::json preparedEvent(const std::string& type, const std::string& id, const Audio::ExportResult& result)
{
    nlohmann::json event = { { "type", type }, { "id", id } };
    // The checks run in order, so a cancelled result reports "cancelled" even when it also carries
    // a message or missing ids.
    if (result.cancelled)
    {
        event["status"] = "cancelled";
    }
    else if (! result.written)
    {
        event["status"] = "error";
        event["message"] = result.message;
    }
    else if (! result.missing.empty())
    {
        event["status"] = "incomplete";
        event["missing"] = result.missing;
    }
    else
    {
        event["status"] = "ready";
    }
    return event;
}
} // namespace

std::vector<Audio::ListedSource> readSourcesPayload(const nlohmann::json& payload)
{
    // at() fails for a payload that is neither null nor an object, as for every other command.
    const bool absent = payload.is_null() || (payload.is_object() && ! payload.contains("sources"));
    // An absent list reaches readSourceList as a null JSON value rather than as a throw from at().
    return Audio::readSourceList(absent ? nlohmann::json() : payload.at("sources"));
}

Audio::PrepareRequest readPrepareFile(const nlohmann::json& payload)
{
    Audio::PrepareRequest request;
    request.type = readText(payload, "type");
    request.kind = Audio::exportKindOf(request.type);
    request.project = Audio::parseProject(payload.at("exportData"));
    readText(payload, "format"); // must be text, but every export is WAV
    // Only a track export carries an id; for other types it stays empty, and so do the progress id
    // and the event id.
    if (request.kind == Audio::ExportKind::track)
        request.id = readText(payload, "id");
    return request;
}

Audio::RegionRequest readExportRegion(const nlohmann::json& payload)
{
    Audio::RegionRequest request;
    request.project = Audio::parseProject(payload.at("exportData"));
    request.regionId = readText(payload, "regionId");
    request.trackId = readText(payload, "trackId");
    return request;
}

std::string readExportFileKey(const nlohmann::json& payload)
{
    const auto id = readText(payload, "id");
    const auto type = readText(payload, "type");
    return Audio::draggedFileKey(type, id);
}

void exportProject(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page)
{
    const auto list = readSourcesPayload(payload);
    ExportProgress progress(progressTo(page), "", "sources", 1);
    if (session.fillSources(list, listenerFor(progress, page)))
        progress.finish();
    else
        Log::write("export sources: cancelled, the cache is unchanged");
}

void prepareFile(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page)
{
    auto request = readPrepareFile(payload);
    // These are copied before request is moved into prepare, because the moved-from request is not
    // read again. The key is used afterwards to look up the recorded files.
    const auto type = request.type, id = request.id, key = Audio::recordKey(request);
    const auto downloads = downloadFolder();
    const auto folder = Audio::exportFolder(downloads, request.project);
    ExportProgress progress(progressTo(page), id, type, 2);
    const auto result = session.prepare(std::move(request), downloads, listenerFor(progress, page));
    logExport(QB::utf8(type) + (id.empty() ? "" : " " + QB::utf8(id)), result, folder, session.recorded(key));
    // A cancelled export gets no final done-equals-total progress event, but it still receives
    // onFilePrepared with status "cancelled".
    if (! result.cancelled)
        progress.finish();
    page.send("onFilePrepared", preparedEvent(type, id, result));
}

std::string exportRegion(Audio::ExportSession& session, const nlohmann::json& payload, const CallingPage& page)
{
    auto request = readExportRegion(payload);
    const auto regionId = request.regionId;
    const auto downloads = downloadFolder();
    const auto folder = Audio::exportFolder(downloads, request.project);
    ExportProgress progress(progressTo(page), regionId, "region", 2);
    const auto result = session.exportRegion(std::move(request), downloads, listenerFor(progress, page));
    // The files are recorded under the region id, which is the same key returned to the caller for
    // dragging.
    logExport("region " + QB::utf8(regionId), result, folder, session.recorded(regionId));
    if (! result.cancelled)
        progress.finish();
    return regionId;
}

juce::StringArray recordedPaths(const Audio::ExportSession& session, const std::string& key)
{
    juce::StringArray paths;
    for (const auto& file : session.recorded(key))
        paths.add(file.getFullPathName());
    return paths;
}

} // namespace QB::GUI::Commands
