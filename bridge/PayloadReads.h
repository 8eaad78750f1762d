#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace QB::GUI::Commands
{

// A required text member. Throws the JSON library's error when the payload is not an object,
// the key is absent, or the value is not a string (null included); the text is kept as sent.
inline std::string readText(const nlohmann::json& payload, const char* key)
{
    return payload.at(key).get<std::string>();
}

} // namespace QB::GUI::Commands
