#include "app/Comp.h"

namespace QB::GUI::MusiciansApp
{

Comp::Comp(const juce::String& url)
    : webApp(url)
{
    addAndMakeVisible(webApp);

    // Here the container's onHomeLoad is set and the bridge commands are registered in
    // webApp.editor.view.handlers, before the first page is asked for.

    auto& view = webApp.editor.view;
    if (view.homeUrl.isNotEmpty())
        view.goToURL(view.homeUrl);
}

Comp::~Comp() = default;

void Comp::resized()
{
    webApp.setBounds(getLocalBounds());
}

} // namespace QB::GUI::MusiciansApp
