#pragma once

#include "webview/ImageButton.h"
#include "webview/View.h"

namespace QB::GUI
{

// A developer's bar above the browser: back, forward, refresh, and a rebuild of the whole main
// component.
class NavBar : public juce::Component
{
public:
    explicit NavBar(WebView::View& view);
    ~NavBar() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    WebView::View& view;
    ImageButton back { "back-button.png", [this] { view.goBack(); } };
    ImageButton forward { "forward-button.png", [this] { view.goForward(); } };
    ImageButton refresh { "refresh-button.png", [this] { view.refresh(); } };
    // The rebuild deletes this bar while its button is being pressed: nothing of ours is touched
    // after it.
    ImageButton home { "force-button.png", [this] { view.rebuild(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NavBar)
};

} // namespace QB::GUI
