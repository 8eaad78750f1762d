// Kept apart: X11's headers define names (None, Window, Status...) that clash with ours.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XServer.h"

#include <cstdlib>

namespace QB::Browser
{

std::optional<std::string> displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == 0)
        return std::string("no X display: DISPLAY is not set");
    // libX11 itself, not JUCE's loaded copy: JUCE must not start before the answer is known.
    if (auto* display = ::XOpenDisplay(nullptr))
    {
        ::XCloseDisplay(display);
        return std::nullopt;
    }
    return "cannot open the X display " + std::string(name);
}

void syncWithXServer()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(windowSystem->getDisplay(), False);
}

bool windowManagerRunning()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;
    auto* display = windowSystem->getDisplay();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto check = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_SUPPORTING_WM_CHECK");
    if (check == None)
        return false;
    const auto root = juce::X11Symbols::getInstance()->xRootWindow(display, juce::X11Symbols::getInstance()->xDefaultScreen(display));
    juce::XWindowSystemUtilities::GetXProperty property(display, root, check, 0, 1, false, XA_WINDOW);
    return property.success && property.actualType == XA_WINDOW && property.numItems == 1;
}

} // namespace QB::Browser
