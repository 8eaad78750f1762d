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

    const Send send;
    const std::string id, type;
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> parts; // done, total per job
    std::chrono::steady_clock::time_point lastSent {};
    bool sentAny = false;
};

} // namespace QB::GUI::Commands
