// A project description as the tool reads it from a file (the page's reaches parseProject the
// same way): bad values raise the JSON library's errors and nothing else, and every name the
// project makes, folder or file, lands directly inside the folder meant for it. Its "sources"
// are read, never fetched.
#include "audio/Exports.h"
#include "audio/Naming.h"

#include <cstdint>
#include <cstdlib>

using namespace QB::Audio;

namespace
{
void expectChildOf(const juce::File& file, const juce::File& folder)
{
    if (file.getParentDirectory() != folder || file.getFileName().isEmpty())
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto description = nlohmann::json::parse(data, data + size, nullptr, false);
    if (description.is_discarded())
        return 0;

    Project project;
    try
    {
        project = parseProject(description);
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }

    // Nothing exists under this folder, so no name is taken and nothing is touched on disk.
    static const juce::File downloads("/nonexistent/qb-fuzz-downloads");
    const auto folder = exportFolder(downloads, project);
    expectChildOf(folder, downloads);

    std::vector<juce::File> files;
    expectChildOf(uniqueExportFile(files, projectNameText(project) + "_Mix", folder), folder);
    for (const auto& [key, track] : project.tracks)
    {
        const auto base = trackFileBaseName(track, project);
        expectChildOf(uniqueExportFile(files, base + "_Full", folder), folder);
        expectChildOf(uniqueExportFile(files, base + "_" + track.name, folder), folder);
        for (const auto& region : track.regions)
            expectChildOf(uniqueExportFile(files, base + "_" + region.name, folder), folder);
    }
    return 0;
}
