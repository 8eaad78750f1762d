#pragma once

#include <juce_events/juce_events.h>

namespace QB::Browser
{

// Hands JUCE the X events that would otherwise wait for the next one. JUCE reads events only
// when its connection's socket turns readable; a round trip made meanwhile (JUCE's own pointer
// queries and syncs, or ours) reads any events that arrived into Xlib's queue, and the socket
// then stays quiet: a click or a close request could sit there until the user moved the mouse.
// Looking costs no system call, so it looks often.
class XEventPump : private juce::Timer
{
public:
    XEventPump();
    ~XEventPump() override;

private:
    void timerCallback() override;
};

} // namespace QB::Browser
