#include "MessageGate.h"

#include "../Protocol.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace QB::Browser::Helper
{

std::string originOf(const std::string& address)
{
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return {};

    std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
    std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);

    if (scheme != "http" && scheme != "https")
        return {};
    if (host.empty())
        return {};
    if (port < 0)
        port = scheme == "http" ? 80 : 443;
    return scheme + "://" + host + ":" + std::to_string(port);
}

TrustedOrigins::TrustedOrigins(const std::vector<std::string>& addresses)
{
    for (const auto& address : addresses)
        if (auto origin = originOf(address); ! origin.empty())
        {
            const bool defaultPort = (origin.rfind("http://", 0) == 0 && origin.size() > 3 && origin.compare(origin.size() - 3, 3, ":80") == 0)
                                  || (origin.rfind("https://", 0) == 0 && origin.size() > 4 && origin.compare(origin.size() - 4, 4, ":443") == 0);
            auto pageOrigin = defaultPort ? origin.substr(0, origin.find_last_of(':')) : origin;
            // location.origin puts an IPv6 host in brackets; the parsed host has none.
            const auto hostStart = pageOrigin.find("://") + 3;
            const auto portStart = defaultPort ? pageOrigin.size() : pageOrigin.find_last_of(':');
            if (pageOrigin.substr(hostStart, portStart - hostStart).find(':') != std::string::npos)
                pageOrigin = pageOrigin.substr(0, hostStart) + "[" + pageOrigin.substr(hostStart, portStart - hostStart) + "]"
                           + pageOrigin.substr(portStart);
            pageOrigins.push_back(pageOrigin);
            origins.push_back(std::move(origin));
        }
}

bool TrustedOrigins::contains(const std::string& address) const
{
    const auto origin = originOf(address);
    return ! origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

MessageGate::MessageGate(std::string t, const TrustedOrigins& origins) : token(std::move(t)), trusted(origins) {}

std::optional<MessageGate::Admitted> MessageGate::judge(std::string_view text)
{
    using Kind = Admitted::Kind;
    const auto size = text.size();
    const char* refusal = nullptr;
    std::string address;
    Kind kind = Kind::pageMessage;

    // Only the top frame's injected script knows the token; frames posting directly do not.
    const char kindLetter = size > token.size() ? text[token.size()] : '\0';
    if (size <= token.size() || text.compare(0, token.size(), token) != 0
        || (kindLetter != 'm' && kindLetter != 'w' && kindLetter != 'd'))
        refusal = "without the page token";
    else
    {
        kind = kindLetter == 'w' ? Kind::newWindow : kindLetter == 'd' ? Kind::droppedNote : Kind::pageMessage;
        text.remove_prefix(token.size() + 1);
        // The address the posting document was loaded from, taken before its own scripts ran. Not
        // the view's address: that already names the next page while this one is leaving.
        const auto lineEnd = text.substr(0, 65536).find('\n');
        if (lineEnd == std::string_view::npos)
            refusal = "without an address";
        else
        {
            address.assign(text.substr(0, lineEnd));
            text.remove_prefix(lineEnd + 1);
            // Measured before escaping: the frame to the app is sized for this much at its worst.
            if (text.size() > (kind == Kind::pageMessage ? Protocol::maxPageMessageBytes : 65536))
                refusal = "over the size limit";
            else if (kind == Kind::droppedNote)
                ; // the page's side dropped messages of any origin, and says so once per page and reason
            else if (! trusted.contains(address))
                refusal = "from an origin that is not trusted";
            else if (kind == Kind::pageMessage
                     && (inFlightBytes + text.size() > Protocol::maxPageBytesInFlight
                         || inFlightMessages + 1 > Protocol::maxPageMessagesInFlight))
                refusal = "while the app is still busy with earlier ones";
        }
    }

    if (refusal != nullptr)
    {
        drop(size, refusal);
        return std::nullopt;
    }

    if (kind == Kind::pageMessage)
    {
        inFlightBytes += text.size();
        ++inFlightMessages;
    }
    return Admitted{kind, std::move(address), std::string(text)};
}

void MessageGate::drop(std::size_t size, const char* refusal)
{
    // A flood would fill stderr with the same line; say the first, then every hundredth.
    if (dropped++ % 100 == 0)
        std::fprintf(stderr, "quibbet-web-helper: page message of %zu bytes %s dropped (%zu so far)\n", size, refusal,
                     dropped);
    giveMemoryBack(size);
}

void MessageGate::done(std::size_t bytes)
{
    inFlightBytes -= std::min(bytes, inFlightBytes);
    if (inFlightMessages > 0)
        --inFlightMessages;
    giveMemoryBack(bytes);
}

void MessageGate::giveMemoryBack(std::size_t bytes)
{
    // glibc keeps freed heap for reuse (its mmap threshold rises with every big block), so the
    // memory a burst took would stay with the process. Trimmed once the burst has passed.
    if (bytes < (1u << 20) || trimQueued)
        return;
    trimQueued = true;
    g_timeout_add(
        200,
        [](gpointer self) {
            static_cast<MessageGate*>(self)->trimQueued = false;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        this);
}

} // namespace QB::Browser::Helper
