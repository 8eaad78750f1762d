// Page addresses as raw bytes: the first line is the address, the others the trusted addresses.
// An origin, once found, is its own origin, and an address is trusted exactly when its origin
// equals a trusted one.
#include "browser/Origin.h"
#include "resources/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace QB::Browser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto firstLine = bytes.substr(0, bytes.find('\n'));
    const auto address = QB::utf8(firstLine);

    juce::StringArray trusted;
    for (auto rest = bytes.substr(std::min(bytes.size(), firstLine.size() + 1)); ! rest.empty();)
    {
        const auto line = rest.substr(0, rest.find('\n'));
        trusted.add(QB::utf8(line));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }

    const auto origin = originOf(address);
    if (origin.isNotEmpty() && originOf(origin) != origin)
        std::abort();

    bool matches = false;
    for (const auto& t : trusted)
        matches = matches || (origin.isNotEmpty() && originOf(t) == origin);
    if (isTrustedOrigin(address, trusted) != matches)
        std::abort();
    return 0;
}
