#include "app/App.h"
#include "app/CompHolder.h"
#include "app/Window.h"
#include "browser/XServer.h"

#include <cstdio>

namespace QB::Apps
{

void App::createWindow()
{
    window = std::make_unique<GUI::Window>(juce::String(), std::make_unique<GUI::MusiciansApp::CompHolder>());
}

} // namespace QB::Apps

JUCE_CREATE_APPLICATION_DEFINE(QB::Apps::App)

// JUCE's entry, after one check: without an X display JUCE crashes and the browser helper would
// be started again and again, so the program says why and stops before either can happen.
int main(int argc, char* argv[])
{
    if (const auto problem = QB::Browser::displayProblem())
    {
        std::fprintf(stderr, "Quibbet: %s\n", problem->c_str());
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
