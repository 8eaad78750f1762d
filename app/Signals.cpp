/*
 * Turns SIGINT and SIGTERM into an orderly quit. The handler writes the signal number as one byte
 * into a non-blocking pipe, and a message-loop callback on the read end drains it and calls quit.
 * The file-scope write end links the two: it is set before the handlers go in and cleared only
 * after they are taken out again.
 */
#include "app/Signals.h"

#include "resources/Log.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace QB::Apps
{

namespace
{

constexpr int quitSignals[] = {SIGINT, SIGTERM};
volatile sig_atomic_t writeEnd = -1;

void onSignal(int sig)
{
    // write may change errno, and the interrupted code must find its own value unchanged.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    if (writeEnd >= 0)
    {
        // A full pipe means a quit is pending already: nothing is lost when this byte is not written.
        const auto written = ::write(writeEnd, &byte, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : quitSignals)
        sigaction(sig, &action, nullptr);
}

} // namespace

QuitOnSignals::QuitOnSignals()
{
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd = pipe[1];
    juce::LinuxEventLoop::registerFdCallback(pipe[0], [](int fd)
    {
        unsigned char sig = 0;
        bool any = false;
        // Drains every pending byte, so several signals give one quit; the last byte read names
        // the signal.
        while (::read(fd, &sig, 1) == 1)
            any = true;
        if (! any)
            return;
        Log::write(juce::String("signal: ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", quitting");
        juce::JUCEApplicationBase::quit();
    });
    setHandler(onSignal);
}

QuitOnSignals::~QuitOnSignals()
{
    if (pipe[0] < 0)
        return;
    setHandler(SIG_DFL);
    writeEnd = -1;
    juce::LinuxEventLoop::unregisterFdCallback(pipe[0]);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace QB::Apps
