#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QB::Browser::Helper
{

// The web origin of an address as "scheme://host:port" (lower case, default port filled in);
// empty for anything but http and https.
std::string originOf(const std::string& address);

// The origins of the web app's own addresses, which the app names at start.
class TrustedOrigins
{
public:
    explicit TrustedOrigins(const std::vector<std::string>& addresses);
    bool contains(const std::string& address) const;
    // As a page's location.origin writes them (no default port).
    const std::vector<std::string>& webOrigins() const { return pageOrigins; }

private:
    std::vector<std::string> origins, pageOrigins;
};

// Judges each page message here, before it is copied to the app: it must carry the page token
// (only the top frame's injected script has it), fit the size limit, come from a document of a
// trusted origin, and fit the budget of messages the app has not finished with. Anything else is
// dropped on the spot and said on stderr; big texts are handed back to the system afterwards.
class MessageGate
{
public:
    MessageGate(std::string token, const TrustedOrigins& trusted);

    struct Admitted
    {
        enum class Kind { pageMessage, newWindow, droppedNote } kind;
        std::string address; // of the posting document
        std::string text;    // the message, or the address of the new window
    };

    // The raw text the handler received: token, kind, address, line feed, message. Only page
    // messages count against the budget; done() must follow each of them. A note of drops in the
    // page passes from any origin: it is what tells of a foreign page's messages.
    std::optional<Admitted> judge(std::string_view raw);

    // A text too long to read at all (measured in characters where it lies).
    void dropUnread(std::size_t characters) { drop(characters, "too long to read"); }

    // The app is through with a message of this many bytes.
    void done(std::size_t bytes);

    std::size_t bytesInFlight() const { return inFlightBytes; }

private:
    void drop(std::size_t size, const char* refusal);
    void giveMemoryBack(std::size_t bytes);

    std::string token;
    const TrustedOrigins& trusted;
    std::size_t inFlightBytes = 0, inFlightMessages = 0;
    std::size_t dropped = 0;
    bool trimQueued = false;
};

} // namespace QB::Browser::Helper
