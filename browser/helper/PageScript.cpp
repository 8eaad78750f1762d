/*
 * Builds the JavaScript the helper puts into pages, and the random token that links two of those
 * scripts. The window.__JUCE__ object that buildPageScript defines turns each message and each
 * window.open call into a DOM event named postEventName, with a one-letter kind at the front of
 * its text. bridgeScript holds the token and the message handler, listens for that event, filters
 * by origin, size and backlog, and posts the token, the kind, the document's address and the text.
 * subframeScript and recorderRateScript work on their own, apart from that pair.
 */
#include "PageScript.h"

#include "../Protocol.h"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <cstdio>

namespace QB::Browser::Helper
{

// Joins four g_random_int values, each printed as eight zero-padded hex digits, so the token is
// always 32 characters long; a value of 0x1a2b, for example, adds 00001a2b.
std::string makeToken()
{
    std::string token;
    for (int i = 0; i < 4; ++i)
    {
        // Eight digits plus the terminating NUL that snprintf writes.
        char part[9];
        std::snprintf(part, sizeof part, "%08x", g_random_int());
        token += part;
    }
    return token;
}

std::string buildPageScript(const std::vector<std::string>& functionNames)
{
    // Only the function names vary; the other fields are fixed or empty lists. In the dump below,
    // the replace handler writes invalid UTF-8 in a name as U+FFFD instead of throwing.
    const nlohmann::json init = {
        {"__juce__platform", nlohmann::json::array({"linux"})},
        {"__juce__functions", functionNames},
        {"__juce__registeredGlobalEventIds", nlohmann::json::array()},
        {"__juce__sliders", nlohmann::json::array()},
        {"__juce__toggles", nlohmann::json::array()},
        {"__juce__comboBoxes", nlohmann::json::array()},
    };

    // JSON text is a valid JavaScript expression once U+2028/2029 are escaped, which
    // ensure_ascii does along with everything else outside ASCII.
    const auto initText = init.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);

    // The script returns at once inside frames. send fires a CustomEvent on the document with the
    // text as its detail, and that is how bridgeScript hears it. postMessage adds the prefix 'm'.
    // The window.open wrapper adds 'w' and the address resolved against document.baseURI; it sends
    // nothing for an empty, undefined or unparsable url, and still calls the original open.
    // emitEvent goes out as a JSON {eventId, payload} message; emitByBackend parses its text and
    // calls every listener for that id, and does nothing for an unknown id.
    return R"JS((function () {
    "use strict";
    if (window !== window.top)
        return;
    // Bound now, before any page script could replace them.
    const dispatch = EventTarget.prototype.dispatchEvent;
    const Custom = CustomEvent;
    const send = function (text) { dispatch.call(document, new Custom(")JS" + std::string(postEventName) + R"JS(", { detail: text })); };

    class ListenerList {
        constructor() { this.listeners = new Map(); this.nextId = 0; }
        add(fn) { const id = this.nextId++; this.listeners.set(id, fn); return id; }
        remove(id) { this.listeners.delete(id); }
        call(payload) { for (const [, fn] of this.listeners) fn(payload); }
    }

    class Backend {
        constructor() { this.events = new Map(); }
        addEventListener(eventId, fn) {
            if (! this.events.has(eventId))
                this.events.set(eventId, new ListenerList());
            return [eventId, this.events.get(eventId).add(fn)];
        }
        removeEventListener([eventId, id]) {
            if (this.events.has(eventId))
                this.events.get(eventId).remove(id);
        }
        emitEvent(eventId, object) {
            window.__JUCE__.postMessage(JSON.stringify({ eventId: eventId, payload: object }));
        }
        emitByBackend(eventId, text) {
            if (this.events.has(eventId))
                this.events.get(eventId).call(JSON.parse(text));
        }
    }

    window.__JUCE__ = {
        initialisationData: )JS" + initText + R"JS(,
        backend: new Backend(),
        postMessage: function (text) { send("m" + String(text)); }
    };

    // A new window the page asks for by script is named to the shell first (bridgeScript).
    const open = window.open;
    window.open = function (url, ...rest) {
        if (url !== undefined && String(url) !== "") {
            try { send("w" + new URL(String(url), document.baseURI).href); } catch (e) {}
        }
        return open.call(window, url, ...rest);
    };
})();
)JS";
}

// The size limit is written in as maxMessageChars + 1 because the event text still carries its
// kind letter: with a limit of 1000, an 'm' event of 1001 characters passes and posts 1000. The
// backlog counts include that letter too. They rise when a message is posted and fall when the
// handler's promise settles either way. 'w' events skip both checks, and any first letter other
// than 'w' is treated as a message.
std::string bridgeScript(const std::string& token, const std::vector<std::string>& trustedWebOrigins,
                         std::size_t maxMessageChars, std::size_t maxCharsInFlight, std::size_t maxInFlight)
{
    // The token and the origin list go in as JSON dumps, so they arrive as quoted, escaped
    // JavaScript literals. Each drop reason is posted at most once per document, tracked in the
    // said set. A file: page never counts as trusted, whatever the list holds. Clicks are caught
    // in the capture phase, and auxclick adds clicks with the other mouse buttons.
    return R"JS((function () {
    "use strict";
    if (window !== window.top)
        return;
    const handler = window.webkit.messageHandlers.)JS" + std::string(Protocol::messageHandlerName) + R"JS(;
    const token = )JS" + nlohmann::json(token).dump() + R"JS(;
    const trusted = window.location.protocol !== "file:" && )JS" + nlohmann::json(trustedWebOrigins).dump() + R"JS(.includes(window.location.origin);
    // This document's own address, taken before any page script runs. The view's address moves
    // on as soon as a navigation starts, while the old document still runs and can post.
    const address = String(window.location.href);
    const said = new Set();
    let inFlight = 0, charsInFlight = 0;

    // kind: "m" a page message (answered once the app is through with it), "w" a new window the
    // page asks for, "d" a note that messages were dropped here.
    const post = function (kind, text) {
        return handler.postMessage(token + kind + address + "\n" + text);
    };
    const drop = function (why) {
        if (! said.has(why)) {
            said.add(why);
            post("d", why);
        }
    };

    document.addEventListener(")JS" + std::string(postEventName) + R"JS(", function (event) {
        const text = event.detail;
        if (typeof text !== "string" || text.length === 0)
            return;
        if (! trusted)
            return drop("not the web app's origin");
        if (text.charAt(0) === "w")
            return void post("w", text.slice(1)).catch(() => {});
        if (text.length > )JS" + std::to_string(maxMessageChars + 1) + R"JS()
            return drop("a message over the size limit");
        if (inFlight + 1 > )JS" + std::to_string(maxInFlight) + R"JS( || charsInFlight + text.length > )JS"
           + std::to_string(maxCharsInFlight) + R"JS()
            return drop("messages faster than the app takes them");
        inFlight++;
        charsInFlight += text.length;
        const done = function () { inFlight--; charsInFlight -= text.length; };
        post("m", text.slice(1)).then(done, done);
    });

    // Links the user clicks in this page itself; a click inside a frame never comes here.
    const onClick = function (event) {
        // The path, not the target: a link inside a component's shadow tree shows as its host.
        const link = event.composedPath().find(node => node instanceof Element && node.matches("a[href], area[href]"));
        if (trusted && link !== undefined && typeof link.href === "string")
            post("w", link.href).catch(() => {});
    };
    window.addEventListener("click", onClick, true);
    window.addEventListener("auxclick", onClick, true);
})();
)JS";
}

// Frames get a non-writable, non-configurable window.open that returns null, so later page scripts
// cannot restore it; if defining it throws, the frame keeps its own open.
std::string subframeScript()
{
    // New windows are for the web app's own top page; a frame (an advert, an embed) gets none.
    return R"JS((function () {
    if (window === window.top)
        return;
    try {
        Object.defineProperty(window, "open", { value: function () { return null; }, writable: false, configurable: false });
    } catch (e) {}
})();
)JS";
}

// The construct trap sets the rate on the stream argument, then builds the real recorder with
// Reflect.construct and newTarget, so subclasses still work. Only live audio tracks that report
// rate 0 are touched. The existing constraints are copied in, so only sampleRate is added, and a
// rejected applyConstraints is ignored.
std::string recorderRateScript()
{
    // WebKitGTK 2.50 gives a microphone track the sample rate 0 unless the page asked for one,
    // and its MediaRecorder hands that on to the encoder as "rate=0": no encoding matches, the
    // capture stops unlinked and the recording is empty. So a track about to be recorded is given
    // a rate first (the track's settings change at once, before the recorder reads them). Only
    // then: a forced rate made the stream that Web Audio hears drop out for a second or more now
    // and then. 44100 is PulseAudio's default rate, so usually nothing is resampled.
    return R"JS((function () {
    const Recorder = window.MediaRecorder;
    if (typeof Recorder !== "function")
        return;
    const rate = function (stream) {
        if (! (stream instanceof MediaStream))
            return;
        for (const track of stream.getAudioTracks()) {
            if (track.readyState === "live" && track.getSettings().sampleRate === 0)
                track.applyConstraints(Object.assign({}, track.getConstraints(), { sampleRate: { ideal: 44100 } }))
                    .catch(() => {});
        }
    };
    window.MediaRecorder = new Proxy(Recorder, {
        construct(target, args, newTarget) {
            rate(args[0]);
            return Reflect.construct(target, args, newTarget);
        }
    });
})();
)JS";
}

} // namespace QB::Browser::Helper
