#pragma once

#include <nlohmann/json.hpp>

namespace QB::GUI::WebView
{

// One bridge call as a command handler sees it. The handler reads payload and answers by what
// it leaves in result when it returns.
struct Request
{
    nlohmann::json payload;
    nlohmann::json result;
};

} // namespace QB::GUI::WebView
