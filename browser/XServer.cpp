// Kept apart: X11's headers define names (None, Window, Status...) that clash with ours.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XServer.h"

namespace QB::Browser
{

void syncWithXServer()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(windowSystem->getDisplay(), False);
}

} // namespace QB::Browser
