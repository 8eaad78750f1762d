/*
 * Draws four square buttons in a row on a dark bar, each calling the shared View.
 */
#include "webview/NavBar.h"

namespace QB::GUI
{

NavBar::NavBar(WebView::View& v)
    : view(v)
{
    addAndMakeVisible(back);
    addAndMakeVisible(forward);
    addAndMakeVisible(refresh);
    addAndMakeVisible(home);
}

NavBar::~NavBar() = default;

void NavBar::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF0E0E11));
}

void NavBar::resized()
{
    back.setBounds(10, 10, 30, 30);
    // Each button starts 10 pixels past the previous one's right edge: x = 10, 50, 90, 130.
    forward.setBounds(back.getRight() + 10, 10, 30, 30);
    refresh.setBounds(forward.getRight() + 10, 10, 30, 30);
    home.setBounds(refresh.getRight() + 10, 10, 30, 30);
}

} // namespace QB::GUI
