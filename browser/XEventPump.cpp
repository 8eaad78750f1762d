// Kept apart: X11's headers define names (None, Window, Status...) that clash with ours.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "XEventPump.h"

namespace QB::Browser
{

XEventPump::XEventPump()
{
    startTimer(40);
}

XEventPump::~XEventPump()
{
    stopTimer();
}

void XEventPump::timerCallback()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x->xEventsQueued(display, QueuedAlready);
    }
    // JUCE's own reader: it takes every queued event, as if the socket had turned readable.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
}

} // namespace QB::Browser
