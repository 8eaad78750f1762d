#pragma once

#include <nlohmann/json.hpp>

namespace QB::GUI::Commands
{

// "getHostInfo": tells the page which host it runs in. The payload is not read.
nlohmann::json getHostInfo(const nlohmann::json& payload);

} // namespace QB::GUI::Commands
