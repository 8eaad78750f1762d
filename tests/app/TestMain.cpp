#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The tests run on the main thread, which becomes JUCE's message thread. The GUI starts only
// when tests run, not when they are merely listed.
namespace
{
struct JuceGui : ::testing::Environment
{
    void SetUp() override
    {
        // Count as a standalone program, as the real one does: JUCE then installs its own X error
        // handlers (without a window manager some of its requests fail harmlessly; Xlib's
        // default handler would end the process).
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceGui);
    return RUN_ALL_TESTS();
}
