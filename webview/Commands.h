#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace QB::GUI::WebView
{

// The bridge's commands by name. Filled by the owner before the browser is built and handed to
// it whole; the browser only looks commands up, so its worker reads the table without a lock.
class Commands
{
public:
    // Takes the page's payload and returns the value that answers the page's call (objects and
    // arrays reach the page as themselves, anything else as null). A throw answers with the
    // failed reply. Runs on the bridge worker.
    using Handler = std::function<nlohmann::json(const nlohmann::json& payload)>;

    // A second command under the same name replaces the first.
    void addCommand(const juce::String& name, Handler handler) { handlers[name] = std::move(handler); }

    // Null for a name that was never added.
    const Handler* find(const juce::String& name) const
    {
        const auto entry = handlers.find(name);
        return entry != handlers.end() ? &entry->second : nullptr;
    }

private:
    std::map<juce::String, Handler> handlers;
};

} // namespace QB::GUI::WebView
