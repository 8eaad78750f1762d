/*
 * Implements the pipe framing. encode prefixes a message's compact JSON text with its length as
 * four little-endian bytes. FrameReader buffers the incoming bytes and cuts off whole frames.
 * nestingWithin is the cheap depth scan that runs before full parsing, here and for page messages.
 * The reader's broken flag is sticky: once it is set, append ignores input and next returns
 * nothing.
 */
#include "Protocol.h"

#include <cstring>

namespace QB::Browser::Protocol
{

std::string encode(const nlohmann::json& message)
{
    auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto size = static_cast<std::uint32_t>(text.size());

    std::string frame;
    frame.reserve(4 + text.size());
    // Least significant byte first: a 300-byte text gives the prefix bytes 0x2C 0x01 0x00 0x00.
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    frame += text;
    return frame;
}

void FrameReader::append(const char* data, std::size_t size)
{
    if (broken)
        return;

    // Drop what was consumed before growing, so a long stream does not accumulate.
    if (readPos > 0 && readPos == buffer.size())
    {
        // A big frame's room is not kept for the next small one.
        if (buffer.capacity() > (1u << 20))
            std::vector<char>().swap(buffer);
        else
            buffer.clear();
        // Both the fully drained case and the compaction below reset readPos, so it always indexes
        // the first unread byte.
        readPos = 0;
    }
    else if (readPos > (1u << 20))
    {
        // Past 1 MiB of consumed bytes ahead of an unfinished frame, they are erased; below that
        // they stay until the buffer drains completely.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(readPos));
        readPos = 0;
    }

    buffer.insert(buffer.end(), data, data + size);
}

std::optional<nlohmann::json> FrameReader::next()
{
    if (broken || buffer.size() - readPos < 4)
        return std::nullopt;

    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + readPos);
    // Decodes the prefix the way encode writes it. A size over maxFrameBytes cannot come from the
    // peer's framing, so the stream is marked broken rather than buffering up to 4 GiB for it.
    const std::size_t size = std::size_t(p[0]) | std::size_t(p[1]) << 8 | std::size_t(p[2]) << 16
                           | std::size_t(p[3]) << 24;

    if (size > maxFrameBytes)
    {
        broken = true;
        return std::nullopt;
    }

    // An incomplete frame leaves readPos where it is, so next can try again after the next append.
    if (buffer.size() - readPos - 4 < size)
        return std::nullopt;

    const char* text = buffer.data() + readPos + 4;
    // The frame counts as consumed before it is validated; any failure below marks the stream
    // broken anyway.
    readPos += 4 + size;

    // Our own envelopes nest a few levels at most; anything deeper is not from our peer.
    if (! nestingWithin({text, size}, 8))
    {
        broken = true;
        return std::nullopt;
    }

    // Invalid JSON gives a discarded value, which is not an object; a valid array or scalar is not
    // one either, so both break the stream.
    auto message = nlohmann::json::parse(text, text + size, nullptr, false);

    if (! message.is_object())
    {
        broken = true;
        return std::nullopt;
    }

    return message;
}

bool nestingWithin(std::string_view text, int maxDepth)
{
    // Example: [{"a":"[["}] reaches depth 2, because the brackets inside the string are skipped
    // while inString is set.
    int depth = 0;
    bool inString = false, escaped = false;

    for (char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }

        switch (c)
        {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth)
                    return false;
                break;
            case ']':
            // Closers are not matched against openers; only the running count matters.
            case '}': --depth; break;
            default: break;
        }
    }

    // An unterminated string or an unclosed bracket still returns true; the full parser that
    // follows in every caller here refuses such text.
    return true;
}

} // namespace QB::Browser::Protocol
