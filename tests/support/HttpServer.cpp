/*
 * Runs a small HTTP/1.1 server on the loopback interface for tests. The constructor binds a port
 * the kernel picks, starts listening and launches an accept thread that polls the listening socket
 * together with a wake pipe. Each accepted connection gets its own thread running serve, which
 * reads one request, picks a handler by path, writes one response (possibly stalled, held or
 * trickled) and closes the connection. One mutex guards the routes, the fallback, the hit counts,
 * the open descriptors, the connection list and the stopping flag. The destructor sets stopping,
 * shuts down open sockets and writes to the pipe so every wait returns, then joins all threads.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace QB::Test
{

namespace
{

std::runtime_error systemError(const char* what)
{
    // errno is read here, so callers must build this error straight after the failing call, before
    // anything else can change errno.
    return std::runtime_error(std::string("HttpServer: ") + what + ": " + std::strerror(errno));
}

// The caller owns the returned descriptor; when bind fails, the socket is closed before throwing.
int boundLoopbackSocket(int& portOut)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw systemError("socket");

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0; // the kernel picks a free port
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        ::close(fd);
        throw systemError("bind");
    }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname reads back the port the kernel chose for port 0; ntohs turns it from network
    // byte order.
    portOut = ntohs(addr.sin_port);
    return fd;
}

// Only the reason text of the status line: unknown codes get "Status", so any number can be sent,
// e.g. 201 goes out as "201 Status".
const char* reasonPhrase(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops because send may write only part of the data, and retries on EINTR. MSG_NOSIGNAL keeps a
// peer that has closed from raising SIGPIPE, which would end the test process; the caller gets
// false instead and stops writing.
bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string lower(std::string s)
{
    // tolower needs unsigned char values, so bytes above 0x7F are cast first rather than passed as
    // negative chars.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string pathOf(const std::string& target)
{
    // "/page?x=1" gives "/page"; with no '?', find returns npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

} // namespace

HttpServer::HttpServer()
{
    fallback = [](const std::string&, const std::string&, const std::string&)
    {
        HttpResponse r;
        r.status = 404;
        r.contentType = "text/plain";
        r.body = "Not Found";
        return r;
    };

    listenFd = boundLoopbackSocket(boundPort);
    if (::listen(listenFd, 64) != 0 || ::pipe2(wakePipe, O_CLOEXEC) != 0)
    {
        ::close(listenFd);
        throw systemError("listen");
    }
    // The accept thread starts last, once listenFd and wakePipe are valid, because acceptLoop
    // reads both.
    acceptThread = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so acceptLoop and waitUnlessStopped see it consistently.
        stopping = true;
        // Wake connections blocked in recv; their threads close the descriptors themselves.
        for (int fd : openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes connections waiting in waitUnlessStopped, so stalls and trickles end at once.
    stopSignal.notify_all();
    const char wake = 'x';
    // poll in acceptLoop waits without a timeout; this byte on the pipe is what makes it return.
    [[maybe_unused]] auto ignored = ::write(wakePipe[1], &wake, 1);
    // The accept thread is joined first, so no connection is added to the list while it is joined
    // below.
    acceptThread.join();

    for (auto& c : connections)
        c.thread.join();

    ::close(listenFd);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

void HttpServer::route(const std::string& path, HttpResponse r)
{
    // r is copied into the handler, so every request on that path gets the same response.
    route(path, [r](const std::string&, const std::string&, const std::string&) { return r; });
}

void HttpServer::route(const std::string& path, Handler h)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A later route for the same path replaces the earlier one.
    routes[path] = std::move(h);
}

void HttpServer::setFallback(Handler h)
{
    std::lock_guard<std::mutex> lock(mutex);
    fallback = std::move(h);
}

int HttpServer::port() const
{
    return boundPort;
}

std::string HttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(boundPort) + path;
}

int HttpServer::hits(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = hitCounts.find(path);
    return it == hitCounts.end() ? 0 : it->second;
}

int HttpServer::closedPort()
{
    // Bound but never listening: connections are refused, and no one else can take the port
    // while this process runs.
    static const int port = []
    {
        int p = 0;
        // The socket is never closed, so the port stays bound (and refusing) until the process
        // exits; the static makes this happen once per process.
        boundLoopbackSocket(p);
        return p;
    }();
    return port;
}

void HttpServer::acceptLoop()
{
    for (;;)
    {
        // Rebuilt each turn because poll writes the revents fields.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the loop, even when a connection is also waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
        {
            ::close(fd);
            return;
        }
        // Joins the threads of finished connections so the list does not grow with each request.
        reapFinished();
        openFds.insert(fd);
        // Shared by the thread and its list entry, so reapFinished can tell when that thread is
        // done.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections.push_back({std::thread([this, fd, done]
                                           {
                                               serve(fd);
                                               done->store(true);
                                           }),
                               done});
    }
}

void HttpServer::reapFinished()
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (it->done->load())
        {
            it->thread.join();
            it = connections.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool HttpServer::waitUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Returns true when the whole time passed, false when the server began stopping, before or
    // during the wait.
    stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    return !stopping;
}

HttpResponse HttpServer::respond(const std::string& method, const std::string& target, const std::string& body)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto path = pathOf(target);
        // The hit is counted before the handler runs, so hits already sees a request whose handler
        // or stall is still going.
        ++hitCounts[path];
        auto it = routes.find(path);
        handler = it != routes.end() ? it->second : fallback;
    }
    // The handler was copied under the lock and is called without it, so it may block or call
    // route and hits while other connections carry on.
    return handler(method, target, body);
}

void HttpServer::serve(int fd)
{
    std::string data;
    char chunk[16384];
    size_t headerEnd = std::string::npos;
    bool ok = true;

    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Gives up on a closed or failed connection, or once more than 1 MiB (1 << 20 bytes) has
        // arrived without the blank line ending the headers; the request then gets no answer.
        if (n <= 0 || data.size() > (1u << 20))
        {
            ok = false;
            break;
        }
        data.append(chunk, static_cast<size_t>(n));
    }

    if (ok)
    {
        const std::string head = data.substr(0, headerEnd);
        // Bytes already read past the headers are the start of the body.
        std::string body = data.substr(headerEnd + 4);

        const auto lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const auto sp1 = requestLine.find(' ');
        const auto sp2 = requestLine.find(' ', sp1 + 1);
        const std::string method = requestLine.substr(0, sp1);
        // "GET /a?b HTTP/1.1" gives sp1 = 3, sp2 = 8 and target substr(4, 4) = "/a?b"; with no
        // space at all the target is "/".
        const std::string target = sp1 == std::string::npos ? "/" : requestLine.substr(sp1 + 1, sp2 - sp1 - 1);

        size_t contentLength = 0;
        const std::string lowerHead = lower(head);
        // Searched in a lowercased copy so the header name matches in any case; the leading CRLF
        // ties it to the start of a header line. Offsets agree in both copies because lowercasing
        // keeps lengths, and 17 is the length of that search text.
        const auto cl = lowerHead.find("\r\ncontent-length:");
        if (cl != std::string::npos)
            contentLength = std::strtoul(head.c_str() + cl + 17, nullptr, 10);

        // Reads until Content-Length bytes are in, stopping early if the peer closes.
        while (body.size() < contentLength)
        {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            body.append(chunk, static_cast<size_t>(n));
        }

        const HttpResponse r = respond(method, target, body);
        // When the server stops during the stall, nothing is sent and the connection is just
        // closed.
        if (r.stallMs <= 0 || waitUnlessStopped(r.stallMs))
        {
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\n";
            out += "Content-Type: " + r.contentType + "\r\n";
            if (r.sendLength)
                out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
            out += "Connection: close\r\n";
            for (const auto& [name, value] : r.headers)
                out += name + ": " + value + "\r\n";
            out += "\r\n";
            const bool trickle = r.trickleMs > 0 && r.trickleBytes > 0;
            // Trickling wins over holding; a HEAD reply gets only the headers, though
            // Content-Length still gives the body size.
            const bool held = r.hold != nullptr && method != "HEAD" && ! trickle;
            if (method != "HEAD" && ! trickle)
                out += held ? r.body.substr(0, r.holdAfter) : r.body;
            bool open = sendAll(fd, out);
            if (held && open)
            {
                // Runs on this connection's thread with no lock held.
                r.hold();
                if (r.holdAfter < r.body.size())
                    open = sendAll(fd, r.body.substr(r.holdAfter));
            }
            if (method != "HEAD" && trickle)
                for (size_t at = 0; open && at < r.body.size(); at += r.trickleBytes)
                    open = waitUnlessStopped(r.trickleMs) && sendAll(fd, r.body.substr(at, r.trickleBytes));
        }
    }

    std::lock_guard<std::mutex> lock(mutex);
    // Removed under the lock before closing, so the destructor never shuts down a descriptor
    // number after this thread has closed it.
    openFds.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace QB::Test
