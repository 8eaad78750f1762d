#pragma once

// One display scale for the whole program. JUCE on its own reads neither GDK_SCALE nor
// Xft.dpi, while GTK (and so the page) reads both and multiplies them: left alone, the window
// and the page disagree. The program settles the scale here, once, before its first window;
// the browser component hands JUCE's resulting scale to its helper.

#include <optional>
#include <string>

namespace QB::Browser
{

// GDK_SCALE when it is a positive whole number (the desktop's window scale), else Xft.dpi / 96
// (the desktop's font scale, which is what a lone Xft.dpi setting means), else nothing: JUCE
// keeps its own idea. Both together mean the window scale (a desktop at scale 2 also sets
// Xft.dpi to 192), never their product.
std::optional<double> chooseDesktopScale(const char* gdkScale, const char* xftDpi);

// Reads GDK_SCALE and the X server's Xft.dpi resource, and sets JUCE's global scale so that its
// displays report the chosen scale. Message thread, before the first window.
void applyDesktopScale();

} // namespace QB::Browser
