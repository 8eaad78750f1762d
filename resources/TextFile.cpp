#include "TextFile.h"

namespace QB
{

void writeTextFile(const juce::File& file, const juce::String& text)
{
    if (file.isDirectory())
        return;

    // Write beside the target and rename, so a failed write keeps the previous file intact.
    if (!file.getParentDirectory().createDirectory())
        return;

    juce::TemporaryFile temp(file);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk())
            return;
        out.writeText(text, false, false, nullptr);
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    temp.overwriteTargetFileWithTemporary();
}

} // namespace QB
