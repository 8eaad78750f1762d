/*
 * Every 40 ms, hands events already queued in Xlib to JUCE's event reader.
 */
#include "XEventPump.h"

#include "XServer.h"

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
    dispatchQueuedXEvents();
}

} // namespace QB::Browser
