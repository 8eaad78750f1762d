#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QB::Test
{

struct HttpResponse
{
    int status = 200;
    std::string contentType = "application/octet-stream";
    std::string body;
    int stallMs = 0; // wait this long (or until the server stops) before answering
    std::vector<std::pair<std::string, std::string>> headers;
    int trickleMs = 0;         // when positive, the body goes out in pieces this far apart
    size_t trickleBytes = 1;   // the size of those pieces
    bool sendLength = true;    // false: no Content-Length, the body ends with the connection
    // When set: the first `holdAfter` body bytes go out, then `hold` runs on the connection's
    // thread (a test waits there for what the client did with them), then the rest goes out.
    std::function<void()> hold = nullptr;
    size_t holdAfter = 0;
};

// A real HTTP/1.1 server on 127.0.0.1 for tests. Every connection is served on its own thread
// and closed after one response. Routes may be added while it serves.
class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const std::string& method, const std::string& pathWithQuery,
                                               const std::string& requestBody)>;

    HttpServer();  // binds 127.0.0.1 on a free port
    ~HttpServer(); // stops promptly, also ends stalled connections

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void route(const std::string& path, HttpResponse r); // exact path match, query ignored
    void route(const std::string& path, Handler h);
    void setFallback(Handler h); // default: 404 text/plain

    int port() const;
    std::string url(const std::string& path) const; // "http://127.0.0.1:<port><path>"
    int hits(const std::string& path) const;        // requests seen for that path

    static int closedPort(); // a loopback port with nothing listening

private:
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void serve(int fd);
    HttpResponse respond(const std::string& method, const std::string& target, const std::string& body);
    bool waitUnlessStopped(int ms);
    void reapFinished();

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    int boundPort = 0;

    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    Handler fallback;
    std::map<std::string, int> hitCounts;
    std::set<int> openFds;
    std::list<Connection> connections;
    std::thread acceptThread;
};

} // namespace QB::Test
