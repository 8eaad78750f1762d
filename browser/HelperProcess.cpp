#include "HelperProcess.h"

#include "Protocol.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace QB::Browser
{

bool HelperChannel::send(const nlohmann::json& message)
{
    const auto frame = Protocol::encode(message);
    std::lock_guard<std::mutex> guard(lock);
    std::size_t done = 0;

    while (fd >= 0 && done < frame.size())
    {
        const auto n = ::write(fd, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // EPIPE once the helper is gone; SIGPIPE is ignored
        done += std::size_t(n);
    }
    return fd >= 0;
}

void HelperChannel::close()
{
    std::lock_guard<std::mutex> guard(lock);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

namespace
{
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

HelperProcess::HelperProcess(const std::string& executable, const std::vector<std::string>& arguments, Callbacks cb)
    : callbacks(std::move(cb))
{
    // A dead helper must show up as EPIPE, not kill the app at its next write.
    std::signal(SIGPIPE, SIG_IGN);

    int down[2] = {-1, -1}, up[2] = {-1, -1};
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0 || pipe2(wakePipe, O_CLOEXEC) != 0)
    {
        failure = std::strerror(errno);
        closeFd(down[0]), closeFd(down[1]), closeFd(up[0]), closeFd(up[1]);
        reader = std::thread([this] { callbacks.ended(); });
        return;
    }

    // The child's ends go to fixed numbers 3 and 4; copies above 10 first, so dup2 never meets
    // a descriptor that is already one of its targets.
    int childIn = fcntl(down[0], F_DUPFD_CLOEXEC, 10), childOut = fcntl(up[1], F_DUPFD_CLOEXEC, 10);
    closeFd(down[0]);
    closeFd(up[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Whatever WebKit prints belongs on stderr: the app's stdout is its log.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals, defaults;
    sigemptyset(&noSignals);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto parent = std::to_string(getpid());
    std::vector<const char*> argv = {executable.c_str(), "3", "4", parent.c_str()};
    for (const auto& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, const_cast<char**>(argv.data()), environ);

    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(childIn);
    closeFd(childOut);

    if (error != 0)
    {
        failure = std::strerror(error);
        pid = -1;
        closeFd(down[1]);
        closeFd(up[0]);
        reader = std::thread([this] { callbacks.ended(); });
        return;
    }

    toHelper = std::make_shared<HelperChannel>(down[1]);
    fromHelper = up[0];
    reader = std::thread([this] { readLoop(); });
}

HelperProcess::~HelperProcess()
{
    if (toHelper != nullptr)
    {
        toHelper->send({{"t", Protocol::ToHelper::quit}});
        toHelper->close(); // end of file tells the helper to go, if the quit did not
    }

    if (wakePipe[1] >= 0)
    {
        const char wake = 1;
        [[maybe_unused]] auto n = ::write(wakePipe[1], &wake, 1);
    }

    if (reader.joinable())
        reader.join();

    // Closed before waiting, so a helper blocked writing to us gets EPIPE and leaves.
    closeFd(fromHelper);
    closeFd(wakePipe[0]);
    closeFd(wakePipe[1]);

    if (pid > 0)
    {
        // A moment to leave on its own (WebKit tidies its children), then no more waiting. The
        // wait sleeps on a process descriptor, which becomes readable when the helper exits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            if (exited >= 0)
            {
                pollfd fd {exited, POLLIN, 0};
                poll(&fd, 1, static_cast<int>(left.count()));
            }
            else
                usleep(5000); // no process descriptors on this kernel
        }
        if (exited >= 0)
            close(exited);
    }
}

void HelperProcess::readLoop()
{
    Protocol::FrameReader frames;
    std::vector<char> chunk(1 << 16);

    for (;;)
    {
        pollfd fds[2] = {{fromHelper, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            return; // shutting down: the owner no longer wants to hear of the end

        const auto n = ::read(fromHelper, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;

        frames.append(chunk.data(), std::size_t(n));
        while (auto message = frames.next())
            callbacks.message(std::move(*message));

        if (frames.isBroken())
        {
            std::fprintf(stderr, "quibbet browser: malformed message from the web helper\n");
            if (pid > 0)
                kill(pid, SIGKILL);
            break;
        }
    }

    if (toHelper != nullptr)
        toHelper->close();
    callbacks.ended();
}

} // namespace QB::Browser
