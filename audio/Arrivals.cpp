/*
 * Keeps the shared download state behind one mutex. Each fetching-side call updates it under the
 * lock, bumps the version and wakes every waiter. Readers copy it at once or block until the
 * version differs from the last one they saw, so no change is missed, though several may merge
 * into one.
 */
#include "Arrivals.h"

namespace QB::Audio
{

void SourceArrivals::changed()
{
    ++state.version;
    signal.notify_all();
}

void SourceArrivals::listed(const Sources& known, const std::map<juce::String, std::shared_ptr<Source>>& pending)
{
    const std::lock_guard lock(mutex);
    state.settled = known;
    state.arriving = pending;
    for (const auto& [id, source] : pending)
        state.pending.insert(id);
    changed();
}

void SourceArrivals::settle(const juce::String& id, std::shared_ptr<Source> source)
{
    const std::lock_guard lock(mutex);
    // Only pending ids count: a repeated settle, or one after finish or abandon, changes nothing
    // and wakes nobody.
    if (state.pending.erase(id) == 0)
        return;
    state.arriving.erase(id);
    if (source != nullptr)
        state.settled.sources[id] = std::move(source);
    else
        state.settled.failed.insert(id);
    changed();
}

void SourceArrivals::finish(const Sources& all)
{
    const std::lock_guard lock(mutex);
    // Ids still pending take their outcome from all: found means settled, absent means failed.
    for (const auto& id : state.pending)
    {
        const auto it = all.sources.find(id);
        if (it != all.sources.end())
            state.settled.sources[id] = it->second;
        else
            state.settled.failed.insert(id);
    }
    state.pending.clear();
    state.arriving.clear();
    changed();
}

void SourceArrivals::abandon()
{
    const std::lock_guard lock(mutex);
    state.abandoned = true;
    state.pending.clear();
    state.arriving.clear();
    changed();
}

SourceArrivals::State SourceArrivals::changedSince(uint64_t seenVersion) const
{
    std::unique_lock lock(mutex);
    signal.wait(lock, [&] { return state.version != seenVersion; });
    return state;
}

SourceArrivals::State SourceArrivals::now() const
{
    const std::lock_guard lock(mutex);
    return state;
}

} // namespace QB::Audio
