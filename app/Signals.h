#pragma once

namespace QB::Apps
{

// While alive, SIGINT and SIGTERM (Ctrl+C, logout, shutdown) quit the application on the message
// thread the way closing the window does: the running export is cancelled and its temporary
// files, the cached sources and the offline page go with the components that own them, and the
// program ends with status 0. The handler only writes to a pipe; the message loop reads it.
// Create and destroy on the message thread, once the message loop exists.
class QuitOnSignals
{
public:
    QuitOnSignals();
    ~QuitOnSignals();
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    int pipe[2] = {-1, -1};
};

} // namespace QB::Apps
