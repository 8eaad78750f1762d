#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace QB::Audio
{

// A stop request that stays made: once cancelled, every export or download handed this flag,
// running or still to come, ends early. Waits that sleep register a waker so the request reaches
// them at once instead of at their next timeout.
class CancelFlag
{
public:
    void cancel()
    {
        flag = true;
        const std::lock_guard<std::mutex> hold(lock);
        if (waker)
            waker();
    }

    bool isCancelled() const { return flag; }

    // While alive, a cancel() also calls `wake`. One sleeper at a time (exports run one by one).
    struct Waker
    {
        Waker(CancelFlag* f, std::function<void()> wake) : owner(f)
        {
            if (owner == nullptr)
                return;
            const std::lock_guard<std::mutex> hold(owner->lock);
            owner->waker = std::move(wake);
        }
        ~Waker()
        {
            if (owner == nullptr)
                return;
            const std::lock_guard<std::mutex> hold(owner->lock);
            owner->waker = nullptr;
        }
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;

    private:
        CancelFlag* owner;
    };

private:
    std::atomic<bool> flag {false};
    std::mutex lock;
    std::function<void()> waker;
};

// What a caller sees of, and may do to, one running download or export.
struct Job
{
    CancelFlag* cancel = nullptr;
    // Work done and work known so far (bytes fetched, then samples rendered), from any thread,
    // as often as work happens; the caller thins it out. Empty: nobody listens.
    std::function<void(int64_t done, int64_t total)> progress;

    bool cancelled() const { return cancel != nullptr && cancel->isCancelled(); }
};

// Counts work from many threads for one Job: `add` done units as they happen, `grow` the total
// as it becomes known. Reports every change.
class JobCounter
{
public:
    explicit JobCounter(const Job& j, int64_t startTotal = 0) : job(j), total(startTotal) {}

    void grow(int64_t units)
    {
        total += units;
        report();
    }
    void add(int64_t units)
    {
        done += units;
        report();
    }
    int64_t doneSoFar() const { return done; }

private:
    void report() const
    {
        if (job.progress)
            job.progress(done.load(), total.load());
    }

    const Job& job;
    std::atomic<int64_t> done {0};
    std::atomic<int64_t> total;
};

} // namespace QB::Audio
