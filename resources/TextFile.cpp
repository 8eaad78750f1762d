#include "TextFile.h"

namespace QB
{

bool writeTextFile(const juce::File& file, const juce::String& text)
{
    if (file.isDirectory())
        return false;

    // Write beside the target and rename, so a failed write keeps the previous file intact.
    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp(file);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk())
            return false;
        out.writeText(text, false, false, nullptr);
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

} // namespace QB
