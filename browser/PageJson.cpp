/*
 * Converts between the JSON library's values and juce::var in both directions, guarding depth and
 * text encoding. parse checks the size and nesting of the raw text before the real parser runs,
 * then hands the result to toVar. write and toJson walk a var recursively with a depth counter.
 * checkedText makes toVar throw for strings, keys included, that are not UTF-8 rather than build a
 * juce::String from them.
 */
#include "PageJson.h"

#include "Protocol.h"
#include "resources/Utf8.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace QB::Browser::PageJson
{
namespace
{
// Used for object keys as well as string values, so a key that is not UTF-8 also throws.
juce::String checkedText(const std::string& s)
{
    if (! isUtf8(s))
        throw std::invalid_argument("text is not UTF-8");
    return utf8(s);
}

// depth counts the enclosing arrays and objects; a value deeper than Protocol::maxJsonDepth
// becomes null instead of recursing further.
nlohmann::json toJson(const juce::var& v, int depth)
{
    if (depth > Protocol::maxJsonDepth)
        return nullptr;
    if (v.isBool())
        return bool(v);
    if (v.isInt() || v.isInt64())
        return juce::int64(v);
    if (v.isDouble())
    {
        const double d = v;
        // JSON has no NaN or infinity, so those become null.
        return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
    }
    if (v.isString())
        return v.toString().toStdString();
    if (auto* array = v.getArray())
    {
        auto out = nlohmann::json::array();
        for (const auto& item : *array)
            out.push_back(toJson(item, depth + 1));
        return out;
    }
    if (auto* object = v.getDynamicObject())
    {
        auto out = nlohmann::json::object();
        for (const auto& property : object->getProperties())
            out[property.name.toString().toStdString()] = toJson(property.value, depth + 1);
        return out;
    }
    // A binary block becomes a base64 string.
    if (auto* block = v.getBinaryData())
        return juce::Base64::toBase64(block->getData(), block->getSize()).toStdString();
    // Anything else, such as void, undefined or a method, becomes null.
    return nullptr;
}
} // namespace

juce::var toVar(const nlohmann::json& j)
{
    switch (j.type())
    {
        case nlohmann::json::value_t::boolean: return j.get<bool>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        {
            // An unsigned value above the int64 maximum cannot be held as int64, so it becomes a
            // double and may lose precision: 2^64-1 becomes about 1.8e19.
            if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<juce::int64>::max()))
                return j.get<double>();
            const auto v = j.get<juce::int64>();
            // Example: 5 becomes an int, and 5000000000 stays an int64.
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return int(v);
            return v;
        }
        case nlohmann::json::value_t::number_float: return j.get<double>();
        case nlohmann::json::value_t::string: return checkedText(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
        {
            juce::Array<juce::var> items;
            items.ensureStorageAllocated(int(j.size()));
            for (const auto& item : j)
                items.add(toVar(item));
            return items;
        }
        case nlohmann::json::value_t::object:
        {
            // The ref-counted pointer keeps the object alive until the returned var holds its own
            // reference.
            juce::DynamicObject::Ptr object = new juce::DynamicObject();
            for (const auto& [key, item] : j.items())
                object->setProperty(juce::Identifier(checkedText(key)), toVar(item));
            return juce::var(object.get());
        }
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
        // JSON null and the library's non-JSON kinds all become void.
        default: return {};
    }
}

nlohmann::json toJson(const juce::var& value)
{
    return toJson(value, 0);
}

std::optional<juce::var> parse(std::string_view text)
{
    // The text is checked by size and nesting before parsing, so an oversized or deeply nested
    // message is refused without the recursive parser ever running.
    if (text.size() > Protocol::maxPageMessageBytes || ! Protocol::nestingWithin(text, Protocol::maxJsonDepth))
        return std::nullopt;

    // With exceptions off, malformed text yields a discarded value instead of throwing; toVar can
    // still throw for text that is not UTF-8.
    auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;

    return toVar(j);
}

std::string write(const juce::var& value)
{
    // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing during
    // the dump, and non-ASCII characters are written as they are, not as escapes.
    return toJson(value, 0).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace QB::Browser::PageJson
