#pragma once

// The export commands' audio work, one function per kind of export.
//
// A caller (the bridge, or quibbet-render) keeps a Sources cache and a PreparedFiles record and
// for one command:
//   1. reads the payload and parses the project (parseProject) without any lock;
//   2. takes its export lock (guarding the cache and the record);
//   3. calls prepareFile (or one export* function with the list of its key) or exportRegion,
//      passing exportFolder(downloadFolder, project) as the folder;
//   4. releases the lock and reports to the page.
// Each function empties its list, then appends every file it wrote, in naming order, under the
// name it claimed: the one uniqueExportFile chose, or the next free collision name when another
// export took that one meanwhile. A file that could not be written is not listed. Files are
// rendered block by block along the timeline on every core and written under a temporary name
// until complete, so memory stays small whatever the project's length and no partial file ever
// carries a final name. An export whose files cannot fit into the free space of the target
// throws ExportError before anything is written. A cancelled job stops the writing within a
// block and lists nothing; progress counts the samples rendered (frames times channels).

#include "Job.h"
#include "Naming.h"
#include "Render.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace QB::Audio
{

using FileList = std::vector<juce::File>;

// What an export did.
struct ExportResult
{
    bool written = true;            // false when some file could not be written
    std::set<std::string> missing; // ids (UTF-8) of sources it uses that were absent or unreadable
    std::string message;           // when not written: why, in one sentence for a person

    explicit operator bool() const { return written; }
};

// An export refused before anything was written (its files would not fit on the disk).
struct ExportError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
using PreparedFiles = std::map<std::string, FileList>; // export key (UTF-8) -> files in writing order

enum class ExportKind
{
    mix,
    musicians,
    takes,
    track
};

// "musicians", "takes" and "track" by exact comparison; any other text is the full mix.
ExportKind exportKindOf(const std::string& type);

// The key a "prepareFile" records under: "musicians", "takes", the id for "track", else the type.
std::string preparedFileKey(const std::string& type, const std::string& id);

// The key "exportFile" drags: the type when it is "musicians", "takes" or "mix", else the id.
std::string draggedFileKey(const std::string& type, const std::string& id);

// `downloadFolder`/<project name as one safe path component>.
juce::File exportFolder(const juce::File& downloadFolder, const Project& project);

// Every track in track-map order summed into one file "<project>_Mix".
ExportResult exportMix(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                       const Job& job = {});

// One file per track in track-map order, "<track base>_Full".
ExportResult exportMusicians(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                       const Job& job = {});

// One file per track, "<track base>_<track name>", rendered from the project's own sources
// overlaid by the cache.
ExportResult exportTakes(const Project& project, const Sources& cache, const juce::File& folder, FileList& files,
                       const Job& job = {});

// The track under `id` as "<track base>_Full". An empty id touches nothing; an unknown id
// leaves the list empty.
ExportResult exportTrack(const Project& project, const Sources& cache, const std::string& id, const juce::File& folder,
                 FileList& files, const Job& job = {});

// The cached source `regionId`, cut to the first region with a positive length of track
// `trackId`, as "<track base>_<track name>". An unknown track leaves the list empty.
ExportResult exportRegion(const Project& project, const Sources& cache, const std::string& regionId,
                  const std::string& trackId, const juce::File& folder, FileList& files,
                       const Job& job = {});

// "prepareFile" in one call: picks the kind and key from `type` (and `id`, used only for
// "track") and records into `prepared`.
ExportResult prepareFile(const std::string& type, const std::string& id, const Project& project, const Sources& cache,
                 const juce::File& folder, PreparedFiles& prepared, const Job& job = {});

class SourceArrivals;

// "prepareFile" while the cache is still downloading (parseSources with `arrivals`, on another
// thread), for the full mix, musicians, takes and track: the files are named at once, in order,
// and each is rendered as soon as the sources it uses are in or have failed, so one file is
// written while the sources of the next still arrive. Throws ExportError, with nothing written,
// when the source list could not be read.
ExportResult prepareFileAsArriving(const std::string& type, const std::string& id, const Project& project,
                                   const SourceArrivals& arrivals, const juce::File& folder, PreparedFiles& prepared,
                                   const Job& job = {});

} // namespace QB::Audio
