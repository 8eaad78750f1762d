/*
 * Answers developer-switch queries by looking up named files in one folder on the user's desktop,
 * afresh on every call.
 */
#include "app/DevMarkers.h"

namespace QB::GUI
{

bool devMarkerExists(const juce::String& name)
{
    const auto marker = juce::File::getSpecialLocation(juce::File::userDesktopDirectory)
                            .getChildFile("QuibbetDev")
                            .getChildFile(name);
    return marker.exists() && ! marker.isDirectory();
}

bool anyDevMarkerExists()
{
    // One marker is enough: the loop stops at the first name found.
    for (auto* name : {"localhost.txt", "staging.txt", "navbar.txt", "logquery.txt"})
        if (devMarkerExists(name))
            return true;
    return false;
}

} // namespace QB::GUI
