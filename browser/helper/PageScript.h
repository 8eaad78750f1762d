#pragma once

#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// The script every top-frame document gets before its own scripts: JUCE 8's window.__JUCE__
// (postMessage, initialisationData, backend). Messages are prefixed with a token that only
// this script knows, so frames that reach the message handler directly are told apart, then
// with their kind ('m' a page message, 'w' a new window the page asks for), the posting
// document's address and a line feed.
std::string buildPageScript(const std::string& token, const std::vector<std::string>& functionNames);

// The script every frame below the top one gets: no window.open.
std::string subframeScript();

// A fresh random token (hex), new for every helper process.
std::string makeToken();

} // namespace QB::Browser::Helper
