#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QB::GUI
{

// A slot for one optional owned child that always fills the slot. Used where a part of the
// window is swapped or removed at run time: the main component, the splash, the navigation bar.
class OptionalComp : public juce::Component
{
public:
    ~OptionalComp() override;
    void resized() override;

    // Takes ownership of newChild (may be null). The present child is deleted first, which also
    // detaches it; a new child is made visible, added on top and laid out.
    void set(juce::Component* newChild);

    juce::Component* get() const noexcept { return child.get(); }

private:
    std::unique_ptr<juce::Component> child;
};

} // namespace QB::GUI
