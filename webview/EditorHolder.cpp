/*
 * Lays the browser out under an optional navigation bar, which goes into its slot only when asked
 * for at build time.
 */
#include "webview/EditorHolder.h"

#include "webview/NavBar.h"

namespace QB::GUI::WebView
{

EditorHolder::EditorHolder(View::Setup setup, bool showNavBar)
    : view(std::move(setup))
{
    addAndMakeVisible(view);
    addAndMakeVisible(navBar);
    if (showNavBar)
        navBar.set(new NavBar(view));
}

EditorHolder::~EditorHolder() = default;

void EditorHolder::resized()
{
    // An empty slot means no bar: the browser then gets the full height.
    if (navBar.getNumChildComponents() > 0)
    {
        navBar.setBounds(0, 0, getWidth(), 50);
        view.setBounds(0, 50, getWidth(), getHeight() - 50);
    }
    else
    {
        view.setBounds(0, 0, getWidth(), getHeight());
    }
}

} // namespace QB::GUI::WebView
