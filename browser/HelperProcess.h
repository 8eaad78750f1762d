#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace QB::Browser
{

// The write end of the pipe to the helper, shared with completions that may outlive the
// component: once closed, sending does nothing.
class HelperChannel
{
public:
    explicit HelperChannel(int fd) : fd(fd) {}
    ~HelperChannel() { close(); }

    // Any thread. False when the channel is closed or the helper is gone.
    bool send(const nlohmann::json& message);
    void close();

private:
    std::mutex lock;
    int fd;
};

// The helper program as a child process: started with its own pipes (never stdin or stdout),
// read on a thread of ours, stopped and reaped on destruction.
class HelperProcess
{
public:
    struct Callbacks
    {
        // Both are called on the reader thread.
        std::function<void(nlohmann::json)> message;
        std::function<void()> ended; // end of file, a broken stream, or a failed start
    };

    // arguments follow the helper's fixed three (its pipes and our process id).
    HelperProcess(const std::string& executable, const std::vector<std::string>& arguments, Callbacks callbacks);
    ~HelperProcess();

    bool started() const { return pid > 0; }
    // Why the helper did not start ("No such file or directory"); empty when it did.
    const std::string& startError() const { return failure; }
    pid_t processId() const { return pid; }
    const std::shared_ptr<HelperChannel>& channel() const { return toHelper; }

private:
    void readLoop();

    Callbacks callbacks;
    pid_t pid = -1;
    std::string failure;
    int fromHelper = -1;
    int wakePipe[2] = {-1, -1};
    std::shared_ptr<HelperChannel> toHelper;
    std::thread reader;
};

} // namespace QB::Browser
