#include "bridge/FileDragger.h"

#include "webview/MessageThread.h"

namespace QB::GUI
{

FileDragger::FileDragger(StartDrag startDragFn) : startDrag(std::move(startDragFn))
{
    // start() takes safe pointers to this on the bridge worker; creating the shared record here,
    // on the message thread, keeps those copies free of races.
    juce::Component::SafePointer<FileDragger> warmUp(this);
}

FileDragger::~FileDragger() = default;

void FileDragger::start(const juce::StringArray& files) const
{
    // A drag posted from the worker may come due after a rebuild has deleted the main component.
    runOnMessageThread([files, self = juce::Component::SafePointer<FileDragger>(const_cast<FileDragger*>(this))]
    {
        if (self != nullptr)
            self->startDrag(files);
    });
}

} // namespace QB::GUI
