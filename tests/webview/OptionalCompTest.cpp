/*
 * Checks OptionalComp as a single-child holder. It deletes the raw pointer passed to set() when
 * replaced, when cleared with nullptr and when the holder itself is destroyed. The child fills the
 * holder's local bounds and follows its resizes. Probe reports each deletion through an int it
 * references.
 */
#include "webview/OptionalComp.h"

#include <gtest/gtest.h>

namespace
{

// Counts its own deletions.
struct Probe : juce::Component
{
    explicit Probe(int& deletions) : deletions(deletions) {}
    ~Probe() override { ++deletions; }
    // A reference, so the caller's counter must outlive every Probe, since the destructor writes
    // to it.
    int& deletions;
};

TEST(OptionalComp, HoldsOneChildThatAlwaysFillsIt)
{
    int deletions = 0;
    QB::GUI::OptionalComp slot;
    // The position (5, 5) must not carry over: the child is expected at the local origin.
    slot.setBounds(5, 5, 300, 200);

    auto* first = new Probe(deletions);
    slot.set(first);
    EXPECT_EQ(slot.get(), first);
    EXPECT_EQ(slot.getNumChildComponents(), 1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(300, 200));

    slot.setSize(120, 80);
    EXPECT_EQ(first->getBounds(), juce::Rectangle<int>(120, 80));

    // Replacing deletes the old child before the new one arrives.
    auto* second = new Probe(deletions);
    slot.set(second);
    // A count of 1 right after set() proves the old child was deleted, not merely removed.
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(slot.getNumChildComponents(), 1);
    EXPECT_EQ(slot.getChildComponent(0), second);
    EXPECT_EQ(second->getBounds(), juce::Rectangle<int>(120, 80));

    // An empty child empties the slot; laying out an empty slot does nothing.
    slot.set(nullptr);
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(slot.getNumChildComponents(), 0);
    // With no child, a resize must not touch anything.
    slot.setSize(10, 10);
}

TEST(OptionalComp, DeletesItsChildWithItself)
{
    int deletions = 0;
    {
        QB::GUI::OptionalComp slot;
        slot.set(new Probe(deletions));
    }
    EXPECT_EQ(deletions, 1);
}

TEST(OptionalComp, NewChildGoesOnTopOfOtherChildren)
{
    int deletions = 0;
    QB::GUI::OptionalComp slot;
    juce::Component other;
    slot.addAndMakeVisible(other);
    auto* child = new Probe(deletions);
    slot.set(child);
    // Index 1 means the new child was added after the existing one, so it sits on top.
    EXPECT_EQ(slot.getIndexOfChildComponent(child), 1);
    slot.set(nullptr);
    EXPECT_EQ(slot.getNumChildComponents(), 1);
    // The stack component is not owned by the slot and is detached before the locals are
    // destroyed.
    slot.removeChildComponent(&other);
}

} // namespace
