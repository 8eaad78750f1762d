#include "app/CompHolder.h"

#include "app/Comp.h"
#include "app/StartAddress.h"
#include "resources/Log.h"

namespace QB::GUI::MusiciansApp
{

CompHolder::CompHolder()
{
    addAndMakeVisible(slot);
    recreate();
    setSize(1200, 800);
}

CompHolder::~CompHolder() = default;

void CompHolder::resized()
{
    slot.setBounds(getLocalBounds());
}

void CompHolder::recreate()
{
    // The new generation is complete (commands registered, first page requested) before the old
    // one goes. This may run from a button of the old one: nothing of it is touched afterwards.
    const auto address = chooseStartAddress();
    Log::write("address: " + address);
    slot.set(new Comp(address, [this] { recreate(); }));
}

} // namespace QB::GUI::MusiciansApp
