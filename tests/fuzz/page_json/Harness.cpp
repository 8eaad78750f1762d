// A page's JSON text: parsing never crashes, and what the app writes back parses again into
// the same value.
#include "browser/PageJson.h"

#include <cstdint>
#include <cstdlib>

using namespace QB::Browser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto value = PageJson::parse({reinterpret_cast<const char*>(data), size});
    if (! value)
        return 0;

    const auto written = PageJson::write(*value);
    const auto again = PageJson::parse(written);
    if (! again || PageJson::write(*again) != written)
        std::abort();
    return 0;
}
