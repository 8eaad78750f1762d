#include "Link.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace QB::Browser::Helper
{

Link::Link(int in, int out) : inFd(in), outFd(out)
{
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
    watch = g_unix_fd_add(inFd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Link::readable, this);
}

Link::~Link()
{
    if (watch != 0)
        g_source_remove(watch);
}

bool Link::send(const nlohmann::json& message)
{
    const auto frame = Protocol::encode(message);
    // The app calls a larger frame a broken stream and ends us; page messages are bounded
    // before this, so only an address of absurd length can get here.
    if (frame.size() - 4 > Protocol::maxFrameBytes)
    {
        std::fprintf(stderr, "quibbet-web-helper: a message of %zu bytes to the app was dropped\n", frame.size());
        return false;
    }
    std::size_t done = 0;

    while (done < frame.size())
    {
        const auto n = ::write(outFd, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0); // the app is gone
        done += std::size_t(n);
    }
    return true;
}

gboolean Link::readable(gint, GIOCondition, gpointer self)
{
    static_cast<Link*>(self)->readAvailable();
    return G_SOURCE_CONTINUE;
}

void Link::readAvailable()
{
    char chunk[65536];

    for (;;)
    {
        const auto n = ::read(inFd, chunk, sizeof chunk);
        if (n > 0)
        {
            reader.append(chunk, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        _exit(0); // end of file or error: the app closed its end or died
    }

    while (auto message = reader.next())
        if (handler)
            handler(*message);

    if (reader.isBroken())
    {
        std::fprintf(stderr, "quibbet-web-helper: malformed message from the app, exiting\n");
        _exit(1);
    }
}

} // namespace QB::Browser::Helper
