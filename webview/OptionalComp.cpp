#include "OptionalComp.h"

namespace QB::GUI
{

OptionalComp::~OptionalComp() = default;

void OptionalComp::resized()
{
    if (child != nullptr)
        child->setBounds(getLocalBounds());
}

void OptionalComp::set(juce::Component* newChild)
{
    // Delete before storing: the old child must be gone before the new one is seen.
    child.reset();
    child.reset(newChild);

    if (child != nullptr)
        addAndMakeVisible(*child);
    resized();
}

} // namespace QB::GUI
