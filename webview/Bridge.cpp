#include "webview/Bridge.h"

#include "browser/PageJson.h"
#include "resources/Utf8.h"

namespace QB::GUI::WebView::Bridge
{

juce::var toReply(const nlohmann::json& result)
{
    // The page has always seen only objects and arrays from the shell, and booleans for yes/no
    // answers ("cancelExport"); other scalars settle as null.
    if (result.is_boolean())
        return result.get<bool>();
    if (! result.is_object() && ! result.is_array())
        return {};
    return Browser::PageJson::toVar(result);
}

juce::String eventScript(const juce::String& eventName, const nlohmann::json& data)
{
    // A page that does not listen for an event has no function under its name: skip it quietly.
    const auto target = "window.document[\"" + eventName + "\"]";
    return "if (typeof " + target + " === \"function\") " + target + "(" + utf8(data.dump(0)) + ");";
}

} // namespace QB::GUI::WebView::Bridge
