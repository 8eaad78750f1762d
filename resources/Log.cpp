#include "Log.h"

#include "Xdg.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace QB::Log
{
namespace
{
// Unicode's format characters (category Cf): invisible, and some reorder or hide the text
// around them, so a reader of the log could be shown something other than what was written.
bool isFormatCharacter(juce::juce_wchar c)
{
    static constexpr juce::juce_wchar ranges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& r : ranges)
        if (c >= r[0] && c <= r[1])
            return true;
    return false;
}

// C0 and C1 controls (U+0085 ends a line for some readers, U+009B starts a terminal escape),
// the line and paragraph separators, format characters, and what is no character at all.
bool needsEscape(juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isFormatCharacter(c)
        || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
}

// Created private: the log names the user's folders and the addresses visited.
bool openPrivateFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (! folder.getParentDirectory().createDirectory())
        return false;
    if (::mkdir(path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.toRawUTF8(), &info) != 0 || ! S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 0777) != 0700 && info.st_uid == ::geteuid())
        ::chmod(path.toRawUTF8(), 0700);
    return true;
}
} // namespace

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
        if (needsEscape(c))
            line += "\\u{" + juce::String::toHexString(int(c)).toUpperCase().paddedLeft('0', 4) + "}";
        else
            line += c;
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
    if (! openPrivateFolder(target.getParentDirectory()))
        return;
    if (target.getSize() + juce::int64(bytes.size()) > maxBytes && target.getSize() > 0)
        target.moveFileTo(target.getSiblingFile(target.getFileName() + ".1"));

    const int fd = ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // A file left by an older version may be readable by others.
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
}

} // namespace QB::Log
