#pragma once

namespace QB::Browser
{

// Waits until the X server has processed every request JUCE's connection has sent so far.
// The helper builds its plug into our host window through its own connection; if the window
// is not yet known to the server, the plug becomes a stray top-level window instead.
void syncWithXServer();

} // namespace QB::Browser
