// The app's end of the helper pipe, fed hostile bytes: frames cut at arbitrary points, then each
// page message's address and text through the origin check and the page JSON parser, as the
// browser component handles them.
#include "browser/Origin.h"
#include "browser/PageJson.h"
#include "browser/Protocol.h"
#include "resources/Utf8.h"

#include <cstdint>
#include <cstdlib>

using namespace QB::Browser;

namespace
{
std::string text(const nlohmann::json& m, const char* key)
{
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the stream is cut into reads.
    const std::size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    static const juce::StringArray trusted {"http://127.0.0.1:5173/"};
    Protocol::FrameReader reader;
    for (std::size_t pos = 0; pos < size; pos += chunk)
    {
        reader.append(reinterpret_cast<const char*>(data) + pos, std::min(chunk, size - pos));
        while (auto message = reader.next())
        {
            if (! message->is_object())
                std::abort();
            isTrustedOrigin(QB::utf8(text(*message, "uri")), trusted);
            if (auto value = PageJson::parse(text(*message, "text")))
                PageJson::write(*value);
        }
    }
    if (reader.isBroken() && reader.next())
        std::abort(); // a broken stream stays silent
    return 0;
}
