/*
 * Picks the web app's address from the developer markers: local wins over staging, and production
 * is the fallback.
 */
#include "app/StartAddress.h"

#include "app/DevMarkers.h"

namespace QB::GUI::MusiciansApp
{

juce::String chooseStartAddress()
{
    if (devMarkerExists("localhost.txt"))
        return localAddress;
    if (devMarkerExists("staging.txt"))
        return stagingAddress;
    return productionAddress;
}

} // namespace QB::GUI::MusiciansApp
