// The shared test server is itself tested with a raw socket client, so other tests can trust
// status, headers, stalls and prompt shutdown.
#include "tests/support/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using QB::Test::HttpResponse;
using QB::Test::HttpServer;

namespace
{

// Sends a raw request and returns everything the server sent before closing, or "" when the
// connection could not be made.
std::string rawExchange(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A refused connection gives "", which the closedPort and stall tests compare against.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        ::close(fd);
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Ends because the server closes every connection after one response.
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

std::string get(int port, const std::string& target)
{
    // The server ignores Host.
    return rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

} // namespace

TEST(HttpServer, AnswersRoutesWithLengthAndClose)
{
    HttpServer server;
    HttpResponse r;
    r.contentType = "text/html";
    r.body = "<p>hi</p>";
    r.headers = {{"X-Test", "1"}};
    server.route("/page", r);

    // The query is kept in the target, but the route and the hit count use "/page".
    const auto reply = get(server.port(), "/page?x=1");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Content-Length: 9\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(reply.find("X-Test: 1\r\n"), std::string::npos);
    // The body is the last 9 bytes, matching Content-Length 9 and the close that follows it.
    EXPECT_EQ(reply.substr(reply.size() - 9), "<p>hi</p>");
    EXPECT_EQ(server.hits("/page"), 1);
    EXPECT_EQ(server.url("/a"), "http://127.0.0.1:" + std::to_string(server.port()) + "/a");
}

TEST(HttpServer, HandlerSeesMethodTargetAndBodyAndFallbackIs404)
{
    HttpServer server;
    std::string seen;
    server.route("/echo", [&](const std::string& m, const std::string& t, const std::string& b)
                 {
                     seen = m + " " + t + " " + b;
                     // Fills status 201, content type, body, stallMs 0 and empty headers in member
                     // order; 201 has no reason phrase of its own, so only the prefix is checked.
                     return HttpResponse {201, "text/plain", "ok", 0, {}};
                 });

    const auto reply = rawExchange(server.port(), "POST /echo?q=2 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(reply.rfind("HTTP/1.1 201 ", 0), 0u) << reply;
    // The handler sees the query as sent and exactly the 5 body bytes named by Content-Length.
    EXPECT_EQ(seen, "POST /echo?q=2 hello");

    const auto missing = get(server.port(), "/nothing");
    EXPECT_EQ(missing.rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(server.hits("/nothing"), 1);
}

TEST(HttpServer, StopsPromptlyWhileAConnectionStalls)
{
    std::thread client;
    std::string reply = "unset";
    {
        HttpServer server;
        HttpResponse r;
        r.stallMs = 600000; // far beyond the test's CTest timeout
        server.route("/stall", r);
        // The port is copied into the thread, which never touches the server itself.
        client = std::thread([&, port = server.port()] { reply = get(port, "/stall"); });
        // Waits until the request has reached a handler, so the server is destroyed during the
        // stall rather than before the request arrives.
        while (server.hits("/stall") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // get can return only because the destructor ends the stall and closes the connection.
    client.join();
    EXPECT_EQ(reply, ""); // closed without an answer
}

TEST(HttpServer, ClosedPortRefusesConnections)
{
    const int port = HttpServer::closedPort();
    EXPECT_GT(port, 0);
    EXPECT_EQ(get(port, "/"), "");
}
