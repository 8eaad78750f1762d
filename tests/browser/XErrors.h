#pragma once

namespace QB::Test
{
// JUCE installs a forgiving X error handler only inside a JUCEApplication; without one, Xlib's
// default handler exits on the first harmless error (JUCE sets WM_PROTOCOLS with atom 0 when
// no window manager has created it, as under a bare Xvfb). Tests and benchmarks call this
// once the GUI is initialised.
void installForgivingXErrorHandler();
} // namespace QB::Test
