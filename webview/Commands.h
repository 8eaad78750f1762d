#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>

namespace QB::GUI::WebView
{

// The bridge's commands by name. Filled by the owner before the browser is built and handed to
// it whole; the browser only looks commands up, so its workers read the table without a lock.
class Commands
{
public:
    // Takes the page's payload and returns the value that answers the page's call (objects and
    // arrays reach the page as themselves, anything else as null). A throw answers with the
    // failed reply. Runs on a bridge worker.
    using Handler = std::function<nlohmann::json(const nlohmann::json& payload)>;
    // The same for a command that works for the page beyond its reply: `page` is the page that
    // called (View::getPage), for the events it sends (View::callOnPage).
    using PageHandler = std::function<nlohmann::json(const nlohmann::json& payload, std::uint64_t page)>;

    struct Entry
    {
        PageHandler run;
        // In turn: one at a time, in the order the page called, and dropped unrun when the page
        // that called has gone. Otherwise answered at once, beside any command in turn.
        bool inTurn = false;
    };

    // A second command under the same name replaces the first.
    void addCommand(const juce::String& name, Handler handler)
    {
        handlers[name] = {[h = std::move(handler)](const nlohmann::json& payload, std::uint64_t) { return h(payload); },
                          false};
    }
    void addCommandInTurn(const juce::String& name, PageHandler handler)
    {
        handlers[name] = {std::move(handler), true};
    }

    // Null for a name that was never added.
    const Entry* find(const juce::String& name) const
    {
        const auto entry = handlers.find(name);
        return entry != handlers.end() ? &entry->second : nullptr;
    }

private:
    std::map<juce::String, Entry> handlers;
};

} // namespace QB::GUI::WebView
