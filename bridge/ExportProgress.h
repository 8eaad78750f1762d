#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace QB::GUI::Commands
{

// Turns the counts of one command's jobs (its downloads, then its rendering) into the page's
// "onExportProgress" events {"id", "type", "done", "total"}: done and total summed over the
// jobs, at most ten events a second, the last one (from finish) with done equal to total.
class ExportProgress
{
public:
    using Send = std::function<void(const nlohmann::json& event)>;

    ExportProgress(Send send, std::string id, std::string type, int numParts);

    // Part `index` (0 .. numParts - 1) has done `done` of `total`. Any thread.
    void update(int index, int64_t done, int64_t total);

    // The last event: everything counted so far is done. Waits out the rest of the tenth of a
    // second since the previous event, so the rate holds for it too.
    void finish();

private:
    nlohmann::json event(int64_t done, int64_t total) const;
    // Done and total over every job: what the page is told.
    std::pair<int64_t, int64_t> sums();

    const Send send;
    const std::string id, type;
    std::mutex lock; // guards parts
    std::vector<std::pair<int64_t, int64_t>> parts; // done, total per job
    // One event at a time, in the order the counts were taken; guards lastSent and sentAny.
    std::mutex sending;
    std::chrono::steady_clock::time_point lastSent {}; // when the last event had been handed over
    bool sentAny = false;
};

} // namespace QB::GUI::Commands
