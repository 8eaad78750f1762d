#include "Preferences.h"

#include "JsonReads.h"
#include "resources/TextFile.h"
#include "resources/Utf8.h"

namespace QB::Audio
{

Preferences::Preferences() : path(defaultPath())
{
    const auto file = preferencesFile();
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    try
    {
        const auto json = nlohmann::json::parse(text.toStdString());
        const auto stored = member(json, "path").get<std::string>();
        const auto text = utf8(stored);
        // An empty or relative path would put exports at the file system's root or wherever
        // the app was started from; only a full path can name the download folder.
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

void Preferences::save() const
{
    const auto text = toJson(getPath().getFullPathName().toStdString()).dump(4);
    writeTextFile(preferencesFile(), utf8(text));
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
