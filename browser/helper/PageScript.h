#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QB::Browser::Helper
{

// The event through which the page's script hands its messages to the shell's own script.
constexpr const char* postEventName = "__quibbet_post__";

// The script every top-frame document gets before its own scripts: JUCE 8's window.__JUCE__
// (postMessage, initialisationData, backend). It cannot reach the shell itself: it hands each
// message ('m') and each window it opens ('w') to bridgeScript through a DOM event.
std::string buildPageScript(const std::vector<std::string>& functionNames);

// The shell's script in a world of its own, which alone sees the message handler: a page's own
// scripts cannot post to it, nor read the token. In a page of another origin it sends nothing
// on (a note, once, that it dropped something), so a foreign page's messages never leave the
// web process; past maxInFlight messages or maxCharsInFlight characters unanswered by the app it
// drops them. What it posts: the token, the kind ('m', 'w', 'd'), the document's address, a line
// feed, the text.
std::string bridgeScript(const std::string& token, const std::vector<std::string>& trustedWebOrigins,
                         std::size_t maxMessageChars, std::size_t maxCharsInFlight, std::size_t maxInFlight);

// The script every frame below the top one gets: no window.open.
std::string subframeScript();

// The script every frame gets so that MediaRecorder can record a microphone: a track about to be
// recorded that has no sample rate is given one (see the script for why).
std::string recorderRateScript();

// A fresh random token (hex), new for every helper process.
std::string makeToken();

} // namespace QB::Browser::Helper
