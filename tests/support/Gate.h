#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QB::Test
{

// A one-shot latch: a handler the test keeps busy waits here until the test opens it, so the
// test decides when the work ends instead of guessing with a sleep. The wait is bounded, so a
// test that forgets to open it fails instead of hanging.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            isOpen = true;
        }
        changed.notify_all();
    }

    // True once opened; false when the time ran out first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [this] { return isOpen; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
};

} // namespace QB::Test
