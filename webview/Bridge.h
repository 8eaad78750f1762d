#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

// The reply rule and the event script of the page bridge, kept apart from the View so they can be
// checked without a browser. Values cross through the browser layer's one adapter (PageJson).
namespace QB::GUI::WebView::Bridge
{

// What resolves the page's call: objects, arrays and booleans as themselves, anything else void
// (null in the page). Throws when the result holds text that is not valid UTF-8.
juce::var toReply(const nlohmann::json& result);

// What an event call evaluates in the page: the page's function stored on document under the
// event's name, when there is one, called with the data written with indentation 0 and sorted keys. Throws when the
// data holds text that is not valid UTF-8.
juce::String eventScript(const juce::String& eventName, const nlohmann::json& data);

// The reply for a call that had no argument or whose job threw: the empty string in the page.
inline juce::var failedReply() { return juce::var(juce::String()); }

} // namespace QB::GUI::WebView::Bridge
