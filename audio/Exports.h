#pragma once

// The audio work of the export commands, one function per kind of export. The export session
// (ExportSession.h) holds the state they work on and is what callers use.
//
// Each function empties its list, then appends every file it wrote, in naming order, under the
// name it claimed: the one uniqueExportFile chose, or the next free collision name when another
// export took that one meanwhile. A file that could not be written is not listed. Files are
// rendered block by block on every core, each block written at its place under a temporary name
// until the file is complete, so memory stays small whatever the project's length and no partial file ever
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
    bool written = true;            // false when some file could not be written, or on a cancel
    bool cancelled = false;         // stopped by a cancel: nothing of it stays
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

// A "prepareFile": what to export of which project.
struct PrepareRequest
{
    ExportKind kind = ExportKind::mix;
    std::string type; // as the page sent it: a mix is recorded under it
    std::string id;   // the track's key, for ExportKind::track
    Project project;
};

// An "exportRegion": the cached source `regionId` cut to the first audible region of `trackId`.
struct RegionRequest
{
    std::string regionId, trackId;
    Project project;
};

// The key a "prepareFile" records under: "musicians", "takes", the id for a track, else the type.
std::string recordKey(const PrepareRequest& request);

// The key "exportFile" drags: the type when it is "musicians", "takes" or "mix", else the id.
std::string draggedFileKey(const std::string& type, const std::string& id);

// `downloadFolder`/<project name as one safe path component>.
juce::File exportFolder(const juce::File& downloadFolder, const Project& project);

// "exportRegion" from a complete source set: the cached source `regionId`, cut to the first
// region with a positive length of track `trackId` (the whole source without one), as
// "<track base>_<track name>". An unknown track or source writes nothing.
ExportResult exportRegion(const RegionRequest& request, const Sources& cache, const juce::File& folder,
                          FileList& files, const Job& job = {});

// "prepareFile" from a complete source set: the request's kind into `files`, in track-map
// order: the mix "<project>_Mix", musicians "<track base>_Full", takes "<track base>_<track
// name>" (from the project's own sources overlaid by the cache), a track "<track base>_Full". A
// track request with an empty id touches nothing; one with an unknown id leaves the list empty.
ExportResult prepareFile(const PrepareRequest& request, const Sources& cache, const juce::File& folder,
                         FileList& files, const Job& job = {});

class SourceArrivals;

// "prepareFile" while the sources are still downloading (fetchSources with `arrivals`, on
// another thread): the files are named at once, in order, and each block is rendered as soon as
// the bytes it needs are in every source it reads (or those sources have failed), in whatever
// order they come; a file is committed once its sources have settled. Throws ExportError, with nothing written, when the source list could not be read.
ExportResult prepareFileAsArriving(const PrepareRequest& request, const SourceArrivals& arrivals,
                                   const juce::File& folder, FileList& files, const Job& job = {});

} // namespace QB::Audio
