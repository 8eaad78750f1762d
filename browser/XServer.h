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

// Waits until the X server has processed every request JUCE's connection has sent so far.
// The helper builds its plug into our host window through its own connection; if the window
// is not yet known to the server, the plug becomes a stray top-level window instead.
void syncWithXServer();

} // namespace QB::Browser
