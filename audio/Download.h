#pragma once

#include "Job.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QB::Audio
{

// The rules every source transfer follows. Tests shorten the stall limit.
struct DownloadLimits
{
    int stallSeconds = 30;                   // a transfer that sends no byte for this long fails
    int64_t maxBytes = int64_t {4} << 30;    // a body beyond this fails (announced or received)
    int maxRunning = 32;                     // transfers under way at once; the others wait their turn
};

// One body to fetch into a file of its own.
struct Transfer
{
    std::string url;
    std::string targetPath; // created or truncated
    bool ok = false;        // set by fetchAll: complete body, final status 2xx
    std::function<void(const Transfer&)> ended; // if set, called once on fetchAll's thread as this one ends
    std::function<void(int64_t bytes)> grew;   // if set, called after each write with the bytes in the file
};

// Fetches every transfer over http or https (redirects included), at most `maxRunning` at a time
// in list order, and returns when each one has completed or failed. Only a running transfer holds
// its file and socket open, so any number of transfers fit in a small limit of open files; over
// HTTP/2 they share connections. There is no overall deadline: a transfer fails only when it
// stalls, is refused, ends with a status outside 2xx or passes the size limit. The wait sleeps
// on the transfers' sockets, never on a clock, and a cancel of the job wakes it: every transfer
// is then aborted and fails. Progress counts body bytes against the announced lengths.
void fetchAll(std::vector<Transfer>& transfers, const DownloadLimits& limits = {}, const Job& job = {});

} // namespace QB::Audio
