#pragma once

#include <optional>
#include <string>

namespace QB::Browser
{

// Why no X display can be opened ("DISPLAY is not set", "cannot open the X display :7"), or
// nothing when one can. Asked before any window exists: JUCE and GTK both fail badly without one.
std::optional<std::string> displayProblem();

// True when a window manager runs on JUCE's display (it names itself on the root window): only
// then do windows get frames and title bars.
bool windowManagerRunning();

// Hands JUCE's event reader the events already in Xlib's queue, if any (see XEventPump). Costs no
// system call when there are none.
void dispatchQueuedXEvents();

// Waits until the X server has processed every request JUCE's connection has sent so far.
// The helper builds its plug into our host window through its own connection; if the window
// is not yet known to the server, the plug becomes a stray top-level window instead.
void syncWithXServer();

// XEmbed's news for an embedded window that its top-level window became active or not. JUCE
// sends focus in and out but never this, and GTK counts a plug's page as focused only while
// both hold.
void sendWindowActivation(unsigned long embeddedWindow, bool active);

// Points XDND at the page: drag sources look only at top-level windows, and JUCE's own would
// take every drop. XdndProxy on the top-level names the page's window, which names itself.
void setDropProxy(unsigned long toplevelWindow, unsigned long pageWindow);

// Asks the window manager to show the window fullscreen or not (_NET_WM_STATE).
void requestFullscreenState(unsigned long toplevelWindow, bool fullscreen);

} // namespace QB::Browser
