#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <string>

namespace QB::Audio
{

// The remembered download folder. Loaded from "Quibbet/Preferences.json" in the user's
// application-data folder by the first getInstance, saved after every change by the caller
// and once more when the instance is deleted at shutdown.
class Preferences : public juce::DeletedAtShutdown
{
public:
    ~Preferences() override;

    // The download folder. The folder choice writes it on the message thread while exports
    // read it on the bridge worker, hence the lock behind these two.
    juce::File getPath() const;
    void setPath(const juce::File& newPath);

    // Writes the preferences file from the current path. When it cannot, says so on stderr and
    // returns false; the path in memory stays as it is.
    bool save() const;

    // {"path": path}
    static nlohmann::json toJson(const std::string& path);

    static juce::File defaultPath();     // <music folder>/Quibbet
    static juce::File preferencesFile(); // <application data>/Quibbet/Preferences.json

    JUCE_DECLARE_SINGLETON(Preferences, false)

private:
    Preferences();

    mutable juce::CriticalSection pathLock;
    juce::File path;
};

} // namespace QB::Audio
