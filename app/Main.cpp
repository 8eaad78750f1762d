#include "app/App.h"
#include "app/CompHolder.h"
#include "app/Window.h"

START_JUCE_APPLICATION(QB::Apps::Basic<QB::GUI::BasicWindow<QB::GUI::MusiciansApp::CompHolder>>)
