#pragma once

#include <juce_core/juce_core.h>

namespace QB::GUI::MusiciansApp
{

inline constexpr const char* productionAddress = "https://app.quibbet.com";
inline constexpr const char* stagingAddress = "https://staging.quibbet.com/";
inline constexpr const char* localAddress = "http://localhost:5173/";

// The web app's address for a new main component. The markers are tested on every call, so a
// rebuild picks up markers created or deleted since the last one.
juce::String chooseStartAddress();

} // namespace QB::GUI::MusiciansApp
