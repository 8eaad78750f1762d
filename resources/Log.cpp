#include "Log.h"

#include "Xdg.h"

#include <mutex>

namespace QB::Log
{

juce::File file()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state").getChildFile("Quibbet").getChildFile("quibbet.log");
}

juce::String oneLine(const juce::String& event)
{
    juce::String line;
    line.preallocateBytes(size_t(juce::jmin(event.length(), maxLineChars)) + 4);
    int count = 0;
    for (auto p = event.getCharPointer(); ! p.isEmpty(); ++count)
    {
        if (count == maxLineChars)
            return line + "...";
        const auto c = p.getAndAdvance();
        line += c < 0x20 || c == 0x7f ? juce::juce_wchar(' ') : c;
    }
    return line;
}

void write(const juce::String& event)
{
    const auto text = juce::Time::getCurrentTime().toISO8601(true) + " " + oneLine(event) + "\n";
    const auto bytes = text.toStdString();

    // One writer at a time in this process, so lines never interleave and rotation happens once.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);

    const auto target = file();
    if (! target.getParentDirectory().createDirectory())
        return;
    if (target.getSize() + juce::int64(bytes.size()) > maxBytes && target.getSize() > 0)
        target.moveFileTo(target.getSiblingFile(target.getFileName() + ".1"));

    juce::FileOutputStream out(target);
    if (out.openedOk())
        out.write(bytes.data(), bytes.size());
}

} // namespace QB::Log
