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
    nlohmann::json due;
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Workers report out of order; keep the larger count so the page never sees it go back.
        auto& part = parts[static_cast<size_t>(index)];
        part = { std::max(part.first, done), std::max(part.second, total) };
        const auto now = std::chrono::steady_clock::now();
        if (sentAny && now - lastSent < minimumGap)
            return;
        int64_t sumDone = 0, sumTotal = 0;
        for (const auto& [d, t] : parts)
        {
            sumDone += d;
            sumTotal += std::max(d, t);
        }
        lastSent = now;
        sentAny = true;
        due = event(sumDone, sumTotal);
    }
    send(due);
}

void ExportProgress::finish()
{
    int64_t sum = 0;
    std::chrono::steady_clock::time_point last;
    bool waited = false;
    {
        const std::lock_guard<std::mutex> hold(lock);
        for (const auto& [d, t] : parts)
            sum += std::max(d, t);
        last = lastSent;
        waited = sentAny;
    }
    if (waited)
        std::this_thread::sleep_until(last + minimumGap);
    {
        const std::lock_guard<std::mutex> hold(lock);
        lastSent = std::chrono::steady_clock::now();
        sentAny = true;
    }
    send(event(sum, sum));
}

} // namespace QB::GUI::Commands
