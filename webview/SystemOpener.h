#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace QB::GUI::WebView
{

// The address a page's new-window request hands to the system opener, or nothing. A bare e-mail
// address (an "@" and no ":") becomes a mailto: address. Only http, https and mailto pass: any
// other scheme (file:, javascript:, custom ones) could make the opener start local programs.
// A mailto: address keeps only its to, cc, bcc, subject and body fields.
std::optional<juce::String> systemOpenerAddress(const juce::String& newURL);

// Starts "xdg-open <address>" from PATH and does not wait. The address goes in as one argument,
// with no shell in between, so nothing in it is ever run as a command.
void openWithSystemOpener(const juce::String& address);

} // namespace QB::GUI::WebView
