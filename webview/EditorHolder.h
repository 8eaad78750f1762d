#pragma once

#include "webview/OptionalComp.h"
#include "webview/View.h"

namespace QB::GUI::WebView
{

// The browser with, when the "navbar.txt" marker is present, a navigation bar above it.
class EditorHolder : public juce::Component
{
public:
    explicit EditorHolder(const juce::String& url);
    ~EditorHolder() override;

    void resized() override;

    View view;

private:
    OptionalComp navBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorHolder)
};

} // namespace QB::GUI::WebView
