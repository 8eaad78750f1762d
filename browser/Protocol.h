#pragma once

// The message format between the browser component and its helper process, included by both.
// Each message is one JSON object, framed as a 4-byte little-endian length and the UTF-8
// text. Large payloads (page messages, script results) travel as JSON strings inside the
// object, so parsing a frame never recurses deeper than the envelope.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QB::Browser::Protocol
{

// What a page may send in one message (with the address it came from), and how deeply its
// JSON may nest. Measured before the text is escaped for the pipe.
constexpr std::size_t maxPageMessageBytes = 16u << 20;
constexpr int maxJsonDepth = 512;
// Escaping as a JSON string can make text six times longer (a control character becomes
// \u00XX), so a frame must hold an accepted message escaped at its worst, plus the envelope.
// Nothing a page sends can then make a frame the reader calls broken.
constexpr std::size_t maxEscapeGrowth = 6;
constexpr std::size_t maxFrameBytes = maxEscapeGrowth * maxPageMessageBytes + (1u << 20);
// Page messages the helper has sent and the app has not yet finished with. Past either bound a
// new one is dropped, never queued: a page that posts faster than the app reads cannot grow
// either process.
constexpr std::size_t maxPageBytesInFlight = 2 * maxPageMessageBytes;
constexpr std::size_t maxPageMessagesInFlight = 4096;

// The error a failed load reports when the page's web process ended twice in a short time.
constexpr const char* pageCrashedError = "the page's web process ended twice within 10 s";

// The script message handler the page posts to, as JUCE names it on this engine.
constexpr const char* messageHandlerName = "__JUCE__";

// Message types ("t"). App to helper:
namespace ToHelper
{
constexpr const char* init = "init";           // dataDir, cacheDir, socket, functions, scale, devTools, trusted []
constexpr const char* load = "load";           // url, headers [], post (base64, optional)
constexpr const char* back = "back";
constexpr const char* forward = "forward";
constexpr const char* reload = "reload";
constexpr const char* stop = "stop";
constexpr const char* evaluate = "eval";       // id, script, gen (optional: run only in that document)
constexpr const char* complete = "complete";   // gen, json
constexpr const char* decide = "decide";       // id, allow
constexpr const char* errorPage = "errorPage"; // url, text
constexpr const char* drag = "drag";           // id, paths []
constexpr const char* chooseFolder = "chooseFolder"; // id, title, folder, host (the app window's XID)
constexpr const char* messageDone = "messageDone"; // bytes: the app is through with a page message
constexpr const char* host = "host";           // xid: the app's window, which owns the helper's dialogs and proxies drops to the page
constexpr const char* quit = "quit";
} // namespace ToHelper

// Helper to app:
namespace ToApp
{
constexpr const char* ready = "ready";         // plug (the page's X window)
constexpr const char* pageMessage = "message"; // text, uri, gen
constexpr const char* aboutToLoad = "aboutToLoad"; // id, url
constexpr const char* finished = "finished";   // url
constexpr const char* committed = "committed"; // gen: another document replaced the one shown
constexpr const char* loadFailed = "loadFailed"; // url, error
constexpr const char* newWindow = "newWindow"; // url
constexpr const char* close = "close";
constexpr const char* evalResult = "evalResult"; // id, json | undefined | error, errorType
constexpr const char* dragResult = "dragResult"; // id, ok
constexpr const char* fullscreen = "fullscreen"; // on
constexpr const char* permission = "permission"; // origin, kind, allowed, why
constexpr const char* folderChosen = "folderChosen"; // id, path (null: cancelled)
constexpr const char* log = "log";             // text: a line for the user's log (downloads)
} // namespace ToApp

// The display scale travels to the helper as its fourth argument. GTK scales windows by whole
// numbers only (GDK_SCALE); the rest of the factor becomes the page's base zoom.
inline int gdkScaleFor(double displayScale)
{
    return displayScale >= 2.0 ? int(std::min(displayScale, 8.0) + 1e-6) : 1;
}

// One frame for a message; invalid UTF-8 in strings is replaced rather than thrown on.
std::string encode(const nlohmann::json& message);

// Collects bytes and cuts them into messages.
class FrameReader
{
public:
    void append(const char* data, std::size_t size);

    // The next complete message, if any. A frame over maxFrameBytes or with text that is not
    // a JSON object marks the stream broken: nothing more comes out.
    std::optional<nlohmann::json> next();
    bool isBroken() const { return broken; }

private:
    std::vector<char> buffer;
    std::size_t readPos = 0;
    bool broken = false;
};

// True when the JSON text nests objects and arrays no deeper than maxDepth. A linear scan
// that knows strings and escapes; it does not validate the rest of the syntax.
bool nestingWithin(std::string_view jsonText, int maxDepth);

} // namespace QB::Browser::Protocol
