#include "bridge/ExportProgress.h"

#include <thread>

namespace QB::GUI::Commands
{

namespace
{
constexpr auto minimumGap = std::chrono::milliseconds(100);
}

ExportProgress::ExportProgress(Send s, std::string i, std::string t, int numParts)
    : send(std::move(s)), id(std::move(i)), type(std::move(t)), parts(static_cast<size_t>(numParts))
{
}

nlohmann::json ExportProgress::event(int64_t done, int64_t total) const
{
    return { { "id", id }, { "type", type }, { "done", done }, { "total", total } };
}

void ExportProgress::update(int index, int64_t done, int64_t total)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Workers report out of order; keep the larger count so the page never sees it go back.
        auto& part = parts[static_cast<size_t>(index)];
        part = { std::max(part.first, done), std::max(part.second, total) };
    }
    // Counting and handing over under one lock keeps the events in order, and the gap is measured
    // from when the previous event had been handed over, so a worker that was held up between the
    // two cannot bring two events closer together than the gap. A worker that finds another one
    // handing over moves on: that event is as new as its own would be.
    const std::unique_lock<std::mutex> one(sending, std::try_to_lock);
    if (! one.owns_lock() || (sentAny && std::chrono::steady_clock::now() - lastSent < minimumGap))
        return;
    const auto [sumDone, sumTotal] = sums();
    send(event(sumDone, sumTotal));
    lastSent = std::chrono::steady_clock::now();
    sentAny = true;
}

std::pair<int64_t, int64_t> ExportProgress::sums()
{
    const std::lock_guard<std::mutex> hold(lock);
    int64_t sumDone = 0, sumTotal = 0;
    for (const auto& [d, t] : parts)
    {
        sumDone += d;
        sumTotal += std::max(d, t);
    }
    return { sumDone, sumTotal };
}

void ExportProgress::finish()
{
    const std::lock_guard<std::mutex> one(sending);
    if (sentAny)
        std::this_thread::sleep_until(lastSent + minimumGap);
    const auto total = sums().second;
    send(event(total, total));
    lastSent = std::chrono::steady_clock::now();
    sentAny = true;
}

} // namespace QB::GUI::Commands
