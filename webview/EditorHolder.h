#pragma once

#include "webview/OptionalComp.h"
#include "webview/View.h"

namespace QB::GUI::WebView
{

// The browser with, when the owner asks for it at build time, a navigation bar above it.
class EditorHolder : public juce::Component
{
public:
    EditorHolder(View::Setup setup, bool showNavBar);
    ~EditorHolder() override;

    void resized() override;

    View& getView() noexcept { return view; }

private:
    View view;
    OptionalComp navBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorHolder)
};

} // namespace QB::GUI::WebView
