/*
 * Entry point of the webview tests, run with JUCE's GUI set up.
 */
#include "tests/support/GuiMain.h"

int main(int argc, char** argv)
{
    return QB::Test::runWithGui(argc, argv);
}
