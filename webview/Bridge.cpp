#include "webview/Bridge.h"

namespace QB::GUI::WebView::Bridge
{

nlohmann::json toJson(const juce::var& payload)
{
    return nlohmann::json::parse(juce::JSON::toString(payload, true, 15).toStdString());
}

juce::var toReply(const nlohmann::json& result)
{
    const auto text = result.dump(0);
    // JUCE's parser takes only an object or an array at the top level; anything else gives void.
    return juce::JSON::parse(juce::String::fromUTF8(text.data(), (int) text.size()));
}

juce::String eventScript(const juce::String& eventName, const nlohmann::json& data)
{
    const auto text = data.dump(0);
    return "window.document[\"" + eventName + "\"](" + juce::String::fromUTF8(text.data(), (int) text.size()) + ");";
}

} // namespace QB::GUI::WebView::Bridge
