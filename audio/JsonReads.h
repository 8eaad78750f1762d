#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

// A number or boolean as a 32-bit integer: floating values are truncated toward zero, and
// values outside the 32-bit range saturate at its ends (the library's own conversion is
// undefined for a floating value out of range, and wraps large integers). Any other type raises
// the library's type error 302, as get<int32_t>() does.
inline int32_t readInt32(const nlohmann::json& value)
{
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    if (value.is_number_unsigned())
        return static_cast<int32_t>(std::min<uint64_t>(value.get<uint64_t>(), hi));
    if (value.is_number_integer())
        return static_cast<int32_t>(std::clamp<int64_t>(value.get<int64_t>(), lo, hi));
    if (value.is_number_float())
    {
        const auto d = std::trunc(value.get<double>());
        if (std::isnan(d))
            return 0;
        return d <= lo ? lo : d >= hi ? hi : static_cast<int32_t>(d);
    }
    return value.get<int32_t>();
}

// A number or boolean as a float; values beyond the float range saturate at its largest finite
// magnitude instead of going through an undefined narrowing. Other types raise type error 302.
inline float readFloat(const nlohmann::json& value)
{
    if (value.is_number_float())
    {
        constexpr auto hi = static_cast<double>(std::numeric_limits<float>::max());
        const auto d = value.get<double>();
        if (std::isnan(d))
            return 0.0f;
        return static_cast<float>(std::clamp(d, -hi, hi));
    }
    return value.get<float>();
}

} // namespace QB::Audio
