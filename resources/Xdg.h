#pragma once

#include <juce_core/juce_core.h>

namespace QB
{

// An XDG base folder: the variable's value when it is an absolute path (the rule says a
// relative one is invalid and ignored), else its default under the home folder.
inline juce::File xdgFolder(const char* variable, const char* defaultInHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});
    if (juce::File::isAbsolutePath(value))
        return juce::File(value);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(defaultInHome);
}

} // namespace QB
