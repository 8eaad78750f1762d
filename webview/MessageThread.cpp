/*
 * On the message thread fn runs before return; from any other thread it runs later, queued.
 */
#include "webview/MessageThread.h"

#include <juce_events/juce_events.h>

namespace QB::GUI
{

void runOnMessageThread(std::function<void()> fn)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        fn();
    else
        juce::MessageManager::callAsync(std::move(fn));
}

} // namespace QB::GUI
