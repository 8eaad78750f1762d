#include "Origin.h"

namespace QB::Browser
{

juce::String originOf(const juce::String& address)
{
    // A result of 0 means the address starts with "://" and has no scheme; -1 means it has no
    // "://" at all.
    const auto schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0)
        return {};

    const auto scheme = address.substring(0, schemeEnd).toLowerCase();
    int defaultPort = 0;
    if (scheme == "http")
        defaultPort = 80;
    else if (scheme == "https")
        defaultPort = 443;
    else
        return {};

    // The authority ends at the first '/', '?' or '#', whichever comes first.
    auto authority = address.substring(schemeEnd + 3);
    const auto end = authority.indexOfAnyOf("/?#");
    if (end >= 0)
        authority = authority.substring(0, end);
    // With no '@' the whole authority is kept; with several, only the text after the last one is,
    // so "a@b@host" gives "host".
    authority = authority.fromLastOccurrenceOf("@", false, false); // drop user:password@

    juce::String host = authority, port;
    // IPv6 hosts are bracketed and contain colons. The host therefore runs to the ']', and a port
    // counts only when ':' follows it at once: "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.startsWithChar('['))
    {
        const auto close = authority.indexOfChar(']');
        if (close < 0)
            return {};
        host = authority.substring(0, close + 1);
        if (authority[close + 1] == ':')
            port = authority.substring(close + 2);
    }
    else if (authority.containsChar(':'))
    {
        // Only the first ':' splits, so "host:1:2" leaves the port "1:2", which the digit check
        // below refuses.
        host = authority.upToFirstOccurrenceOf(":", false, false);
        port = authority.fromFirstOccurrenceOf(":", false, false);
    }

    // Past 65535 is no port; getIntValue would wrap it, and a wrapped port can equal a trusted one.
    const auto digits = port.trimCharactersAtStart("0");
    // Leading zeros are stripped before the length check, so "00080" is accepted as 80 while
    // "65536" or a six-digit port is refused. An empty port passes containsOnly and takes the
    // default below.
    if (host.isEmpty() || ! port.containsOnly("0123456789") || digits.length() > 5 || digits.getIntValue() > 65535)
        return {};

    const int portNumber = port.isEmpty() ? defaultPort : digits.getIntValue();
    return scheme + "://" + host.toLowerCase() + ":" + juce::String(portNumber);
}

juce::String webOrigin(const juce::String& address)
{
    const auto origin = originOf(address);
    if (origin.startsWith("http://") && origin.endsWith(":80"))
        return origin.dropLastCharacters(3);
    if (origin.startsWith("https://") && origin.endsWith(":443"))
        return origin.dropLastCharacters(4);
    return origin;
}

bool isTrustedOrigin(const juce::String& address, const juce::StringArray& trustedAddresses)
{
    const auto origin = originOf(address);
    // Rejecting an empty origin first means a trusted entry that is not http or https, and so also
    // normalises to empty, can never match.
    if (origin.isEmpty())
        return false;

    for (const auto& trusted : trustedAddresses)
        if (originOf(trusted) == origin)
            return true;

    return false;
}

} // namespace QB::Browser
