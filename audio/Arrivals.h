#pragma once

#include "Sources.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace QB::Audio
{

// The sources of a list as their downloads settle, shared between the thread that fetches them
// (parseSources) and an export that opens each file's sources as they are listed and renders its
// blocks as their bytes come in (Arrival). Every wait is on a condition variable that the
// fetching side signals.
class SourceArrivals
{
public:
    // What has settled so far.
    struct State
    {
        Sources settled;                   // sources in, and ids that failed (in `failed`)
        std::set<juce::String> pending;    // listed ids still downloading
        std::map<juce::String, std::shared_ptr<Source>> arriving; // their sources, filling as they come
        bool abandoned = false;            // the list could not be read: nothing will arrive
        uint64_t version = 0;              // grows with every change; 0 before the list is read
    };

    // The fetching side. `listed`: the whole list was read; `known` holds the ids settled
    // without a transfer, `pending` those being fetched.
    void listed(const Sources& known, const std::map<juce::String, std::shared_ptr<Source>>& pending);
    void settle(const juce::String& id, std::shared_ptr<Source> source); // null: failed
    void finish(const Sources& all);                                     // the rest, as `all` says
    void abandon();

    // Blocks until the state's version differs from `seenVersion`, then returns the state.
    State changedSince(uint64_t seenVersion) const;
    State now() const;

private:
    void changed(); // with the lock held

    mutable std::mutex mutex;
    mutable std::condition_variable signal;
    State state;
};

} // namespace QB::Audio
