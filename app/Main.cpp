#include "app/App.h"
#include "app/CompHolder.h"
#include "app/Window.h"

namespace QB::Apps
{

void App::createWindow()
{
    window = std::make_unique<GUI::Window>(juce::String(), std::make_unique<GUI::MusiciansApp::CompHolder>());
}

} // namespace QB::Apps

START_JUCE_APPLICATION(QB::Apps::App)
