#pragma once

#include <nlohmann/json.hpp>

namespace QB::Audio
{

// Looks up a required member. Anything but an object raises the library's type error 305
// ("cannot use operator[] with a string argument with ..."), exactly as the const operator[]
// does; a missing member raises out_of_range 403 instead of reading past the object, which
// the const operator[] would do.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    if (! object.is_object())
        return object[key]; // throws type_error 305 for every non-object
    return object.at(key);
}

} // namespace QB::Audio
