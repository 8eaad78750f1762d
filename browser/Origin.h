#pragma once

#include <juce_core/juce_core.h>

namespace QB::Browser
{

// The web origin of an address: lower-case scheme, host and port with the default port filled
// in, e.g. "http://127.0.0.1:5173". Empty for anything but http and https (file pages,
// about:blank, data: addresses have no origin we would trust).
juce::String originOf(const juce::String& address);

// The origin as a page's window.location.origin writes it: the default port left out.
juce::String webOrigin(const juce::String& address);

// True when the address's origin equals the origin of one of the trusted addresses.
bool isTrustedOrigin(const juce::String& address, const juce::StringArray& trustedAddresses);

} // namespace QB::Browser
