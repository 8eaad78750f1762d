#include "webview/ImageButton.h"
#include "webview/ImageComp.h"
#include "webview/OptionalComp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{

// A window on the real desktop. Mouse events go in through its peer, the way the X11 event loop
// delivers them, so hit testing, the mouse source's state and dispatch are JUCE's own.
struct Window : juce::Component
{
    int presses = 0;
    void mouseDown(const juce::MouseEvent&) override { ++presses; }
};

// The splash holder: an image in a slot; clicks on the image belong to the slot.
struct RecordingSlot : QB::GUI::OptionalComp
{
    int presses = 0;
    void mouseDown(const juce::MouseEvent&) override { ++presses; }
};

struct ImageButtonTest : ::testing::Test
{
    Window window;
    juce::int64 time = juce::Time::currentTimeMillis();

    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display: run under xvfb-run";
        window.setBounds(100, 100, 200, 100);
        window.addToDesktop(0);
        window.setVisible(true);
        ASSERT_NE(window.getPeer(), nullptr);
    }

    void TearDown() override { window.removeFromDesktop(); }

    void send(juce::Point<int> pos, juce::ModifierKeys mods, int msLater)
    {
        time += msLater;
        window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, pos.toFloat(), mods,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, time);
    }

    // Far apart in time, so presses are separate clicks unless a test says otherwise.
    void click(juce::Point<int> pos, juce::ModifierKeys button, int msLater = 1000)
    {
        send(pos, {}, msLater);
        send(pos, button, 10);
        send(pos, {}, 30);
    }
};

const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
const auto right = juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier);
const auto middle = juce::ModifierKeys(juce::ModifierKeys::middleButtonModifier);

TEST_F(ImageButtonTest, FiresOnEveryPressOfAnyButton)
{
    int calls = 0;
    QB::GUI::ImageButton button("back-button.png", [&] { ++calls; });
    window.addAndMakeVisible(button);
    button.setBounds(10, 10, 30, 30);

    // The picture inside takes no clicks: the button itself is hit, even on the glyph.
    EXPECT_EQ(window.getComponentAt(25, 25), &button);
    EXPECT_EQ(window.getComponentAt(11, 11), &button);

    // On press, before release.
    send({ 25, 25 }, {}, 1000);
    send({ 25, 25 }, left, 10);
    EXPECT_EQ(calls, 1);
    send({ 25, 25 }, {}, 30);
    EXPECT_EQ(calls, 1);

    click({ 12, 38 }, right);
    click({ 38, 12 }, middle);
    EXPECT_EQ(calls, 3);

    // Both presses of a double click count.
    click({ 20, 20 }, left);
    click({ 20, 20 }, left, 60);
    EXPECT_EQ(calls, 5);

    // Moving over it, entering, leaving and releasing do nothing.
    send({ 25, 25 }, {}, 1000);
    send({ 150, 50 }, {}, 10);
    send({ 25, 25 }, {}, 10);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(window.presses, 0);
}

TEST_F(ImageButtonTest, APressThatStartsOutsideCallsNothing)
{
    int calls = 0;
    QB::GUI::ImageButton button("forward-button.png", [&] { ++calls; });
    window.addAndMakeVisible(button);
    button.setBounds(50, 10, 30, 30);

    send({ 150, 50 }, {}, 1000);
    send({ 150, 50 }, left, 10);
    send({ 100, 30 }, left, 10);
    send({ 65, 25 }, left, 10);
    send({ 65, 25 }, {}, 10);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(window.presses, 1);
}

TEST_F(ImageButtonTest, MayDeleteItselfFromItsOwnPress)
{
    // Like the rebuild button, which takes the whole main component with it.
    std::unique_ptr<QB::GUI::ImageButton> button;
    int calls = 0;
    auto build = [&] {
        button = std::make_unique<QB::GUI::ImageButton>("force-button.png", [&] {
            ++calls;
            button.reset();
        });
        window.addAndMakeVisible(*button);
        button->setBounds(130, 10, 30, 30);
    };

    build();
    click({ 145, 25 }, left);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(button, nullptr);

    // The mouse source holds no dangling reference: a fresh button works straight away.
    build();
    click({ 145, 25 }, left, 60);
    EXPECT_EQ(calls, 2);
}

TEST_F(ImageButtonTest, MissingPictureStillReactsToPresses)
{
    int calls = 0;
    QB::GUI::ImageButton button("missing.png", [&] { ++calls; });
    window.addAndMakeVisible(button);
    button.setBounds(90, 10, 30, 30);
    click({ 105, 25 }, left);
    EXPECT_EQ(calls, 1);
}

TEST_F(ImageButtonTest, ClicksOnTheSplashGoToItsSlot)
{
    RecordingSlot slot;
    window.addAndMakeVisible(slot);
    slot.setBounds(window.getLocalBounds());
    slot.set(new QB::GUI::ImageComp("Quibbet Splash Screen.png"));

    EXPECT_EQ(window.getComponentAt(100, 50), &slot);
    click({ 100, 50 }, left);
    click({ 5, 5 }, right);
    EXPECT_EQ(slot.presses, 2);
    EXPECT_EQ(window.presses, 0);
}

} // namespace
