#include "PageScript.h"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <cstdio>

namespace QB::Browser::Helper
{

std::string makeToken()
{
    std::string token;
    for (int i = 0; i < 4; ++i)
    {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", g_random_int());
        token += part;
    }
    return token;
}

std::string buildPageScript(const std::string& token, const std::vector<std::string>& functionNames)
{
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
    const auto tokenText = nlohmann::json(token).dump();

    return R"JS((function () {
    "use strict";
    if (window !== window.top)
        return;
    const handler = window.webkit && window.webkit.messageHandlers
                  ? window.webkit.messageHandlers.__JUCE__ : undefined;
    if (handler === undefined)
        return;
    // Bound now, before any page script could replace it.
    const post = handler.postMessage.bind(handler);
    const token = )JS" + tokenText + R"JS(;
    // This document's own address, taken before any page script runs. The view's address moves
    // on as soon as a navigation starts, while the old document still runs and can post.
    const address = String(window.location.href);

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
        postMessage: function (text) { post(token + "m" + address + "\n" + String(text)); }
    };

    // New windows this page itself asks for: a link it was clicked on, its own window.open. The
    // helper lets a new window through only when this page named it just before; a frame inside
    // the page cannot reach this, so its links and calls open nothing.
    const announce = function (url) {
        try { post(token + "w" + address + "\n" + new URL(String(url), document.baseURI).href); } catch (e) {}
    };
    const onClick = function (event) {
        const link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
        if (link !== null)
            announce(link.href);
    };
    window.addEventListener("click", onClick, true);
    window.addEventListener("auxclick", onClick, true);
    const open = window.open;
    window.open = function (url, ...rest) {
        if (url !== undefined && String(url) !== "")
            announce(url);
        return open.call(window, url, ...rest);
    };
})();
)JS";
}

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

} // namespace QB::Browser::Helper
