/*
 * Answers the page's host query with a fixed vendor object and never reads the payload.
 */
#include "bridge/HostInfo.h"

namespace QB::GUI::Commands
{

nlohmann::json getHostInfo(const nlohmann::json&)
{
    return { { "vendor", "Quibbet" } };
}

} // namespace QB::GUI::Commands
