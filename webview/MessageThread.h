#pragma once

#include <functional>

namespace QB::GUI
{

// Runs fn now when called on the message thread, else posts it there and returns at once.
void runOnMessageThread(std::function<void()> fn);

} // namespace QB::GUI
