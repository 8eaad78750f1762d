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

} // namespace QB::GUI
