#include "Preferences.h"

#include "JsonReads.h"
#include "resources/TextFile.h"
#include "resources/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QB::Audio
{

namespace
{
constexpr off_t maxPreferencesBytes = 1 << 20;

// The file's text, or nothing when it is not a regular file of sensible size. Opened without
// blocking, so a FIFO or a device at the path cannot hold up the message thread.
std::string readSmallRegularFile(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};

    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxPreferencesBytes)
    {
        char chunk[4096];
        for (;;)
        {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.size() + std::size_t(n) > std::size_t(maxPreferencesBytes))
                break;
            text.append(chunk, std::size_t(n));
        }
    }
    ::close(fd);
    return text;
}
} // namespace

Preferences::Preferences() : path(defaultPath())
{
    try
    {
        const auto json = nlohmann::json::parse(readSmallRegularFile(preferencesFile()));
        const auto stored = member(json, "path").get<std::string>();
        // Text that is not UTF-8 would turn into some other folder's name. An empty or relative
        // path would put exports at the file system's root or wherever the app was started
        // from; only a full path can name the download folder.
        if (! isUtf8(stored))
            return;
        const auto text = utf8(stored);
        if (juce::File::isAbsolutePath(text))
            path = juce::File(text);
    }
    catch (const nlohmann::json::exception&)
    {
        // Missing or damaged preferences: the default folder stands.
    }
}

Preferences::~Preferences()
{
    save();
    clearSingletonInstance();
}

juce::File Preferences::getPath() const
{
    const juce::ScopedLock sl(pathLock);
    return path;
}

void Preferences::setPath(const juce::File& newPath)
{
    const juce::ScopedLock sl(pathLock);
    path = newPath;
}

bool Preferences::save() const
{
    const auto folder = getPath().getFullPathName().toStdString();
    const auto text = toJson(folder).dump(4);
    if (writeTextFile(preferencesFile(), utf8(text)))
        return true;

    // The choice still holds until the app ends; the user should know it will not come back.
    std::fprintf(stderr, "quibbet: the download folder %s cannot be saved to %s; it is kept until the app ends\n",
                 folder.c_str(), preferencesFile().getFullPathName().toRawUTF8());
    return false;
}

nlohmann::json Preferences::toJson(const std::string& path)
{
    return nlohmann::json {{"path", path}};
}

juce::File Preferences::defaultPath()
{
    return juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Quibbet");
}

juce::File Preferences::preferencesFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Quibbet")
        .getChildFile("Preferences.json");
}

JUCE_IMPLEMENT_SINGLETON(Preferences)

} // namespace QB::Audio
