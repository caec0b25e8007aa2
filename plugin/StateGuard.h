#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A screen run over a saved-state block before it reaches the XML parser. It lets through only
// the shape our own writer produces: the binary wrapper (magic, length, text), at most 64 KiB of
// printable ASCII, an optional XML declaration and no other processing instruction, no DOCTYPE,
// comment or CDATA, no character references, and the root element closed at the end.
namespace StateGuard
{
constexpr std::uint32_t magic = 0x21324356;
constexpr std::size_t maxTextBytes = 64 * 1024;

inline bool looksLikeOwnState (const void* data, int sizeInBytes, std::string_view rootTag)
{
    if (data == nullptr || sizeInBytes < 9)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto readLE = [bytes] (int offset)
    {
        return (std::uint32_t) bytes[offset] | ((std::uint32_t) bytes[offset + 1] << 8)
               | ((std::uint32_t) bytes[offset + 2] << 16) | ((std::uint32_t) bytes[offset + 3] << 24);
    };

    if (readLE (0) != magic)
        return false;

    const auto declaredLength = readLE (4);
    if (declaredLength == 0 || declaredLength > (std::uint32_t) INT32_MAX)
        return false;

    // The wrapper's reader takes the smaller of the declared length and what is there.
    const auto available = (std::size_t) sizeInBytes - 8;
    const auto length = declaredLength < available ? (std::size_t) declaredLength : available;
    if (length > maxTextBytes)
        return false;

    // Like the reader, stop at a zero byte (the terminator, when the length overstates the text).
    auto text = std::string_view (reinterpret_cast<const char*> (bytes + 8), length);
    text = text.substr (0, text.find ('\0'));

    for (const auto c : text)
        if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e)
            return false;

    if (text.find ("<!") != std::string_view::npos || text.find ("&#") != std::string_view::npos)
        return false;

    auto body = text;
    if (body.substr (0, 6) == "<?xml ")
    {
        const auto end = body.find ("?>");
        if (end == std::string_view::npos)
            return false;
        body.remove_prefix (end + 2);
    }

    if (body.find ("<?") != std::string_view::npos)
        return false;

    while (! body.empty() && body.back() == ' ')
        body.remove_suffix (1);

    const auto closingLength = rootTag.size() + 3;
    return body.size() >= closingLength && body.substr (body.size() - closingLength, 2) == "</"
           && body.substr (body.size() - closingLength + 2, rootTag.size()) == rootTag && body.back() == '>';
}
} // namespace StateGuard
