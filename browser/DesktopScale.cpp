/*
 * Picks one display scale, from GDK_SCALE or from the X server's Xft.dpi resource, and puts it
 * into JUCE's global scale factor. number parses an environment or resource text strictly. xftDpi
 * fetches the resource over a short-lived X connection. chooseDesktopScale applies the accepted
 * ranges. applyDesktopScale divides the chosen scale by what JUCE detected on its own, so that the
 * primary display ends up reporting the chosen value.
 */
#include "DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

namespace QB::Browser
{
namespace
{
// Accepts the whole text only as a finite number, with trailing spaces or tabs allowed. A missing
// or empty text, or anything else after the number (as in "2x"), gives nothing, so a typo never
// becomes a scale.
std::optional<double> number(const char* text)
{
    if (text == nullptr || *text == 0)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == nullptr || *end != 0 || ! std::isfinite(value))
        return std::nullopt;
    return value;
}

// Opens a display connection only to read the resource; the text is copied into value before the
// connection is closed.
std::optional<std::string> xftDpi()
{
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    std::optional<std::string> value;
    if (const char* text = XGetDefault(display, "Xft", "dpi"))
        value = text;
    XCloseDisplay(display);
    return value;
}
} // namespace

// Example: GDK_SCALE "2" gives 2 even when Xft.dpi is 192. "1.5", "0" or "9" fail the whole-number
// or range test and fall through to Xft.dpi.
std::optional<double> chooseDesktopScale(const char* gdkScale, const char* dpi)
{
    // The limits keep a mistyped setting from making a window no screen could hold.
    if (const auto scale = number(gdkScale); scale && *scale >= 1 && *scale <= 8 && *scale == std::floor(*scale))
        return *scale;
    // Example: Xft.dpi 144 gives 1.5 and 96 gives 1.0; 40 or 800 lie outside the range and give
    // nothing.
    if (const auto value = number(dpi); value && *value >= 48 && *value <= 768)
        return *value / 96.0;
    return std::nullopt;
}

void applyDesktopScale()
{
    const auto dpi = xftDpi();
    // An unset GDK_SCALE makes getenv return null, which number treats like an empty text.
    const auto chosen = chooseDesktopScale(std::getenv("GDK_SCALE"), dpi ? dpi->c_str() : nullptr);
    if (! chosen)
        return;

    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return;
    // A display's scale is JUCE's global factor times what it found on the system.
    const auto native = display->scale / desktop.getGlobalScaleFactor();
    // A zero or negative native scale would make the division meaningless, so the factor is then
    // left as it is.
    if (native > 0)
        desktop.setGlobalScaleFactor(float(*chosen / native));
}

} // namespace QB::Browser
