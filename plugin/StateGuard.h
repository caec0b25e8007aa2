#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A screen run over a saved-state block before it reaches JUCE's XML parser, which hangs on a
// processing instruction followed by text, reads past the end on invalid UTF-8 and on a trailing
// "&#", and takes an unterminated root for an empty one. It lets through the binary wrapper (magic,
// length, text) around at most 64 KiB of strictly valid UTF-8 that is a well-formed document of a
// plain kind: an optional XML declaration at the start, then one root element of the given name
// with elements, attributes, text, comments and the five predefined entities, and white space
// and comments around it. No other processing instruction, no DOCTYPE, CDATA or character
// reference, and elements nested at most 16 deep: what a person editing our own files may write.
namespace StateGuard
{
constexpr std::uint32_t magic = 0x21324356;
constexpr std::size_t maxTextBytes = 64 * 1024;
constexpr int maxDepth = 16;

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) of the characters XML
// allows: of the control characters only tab, line feed and carriage return; no U+FFFE or U+FFFF.
inline bool isXmlText (std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const auto size = text.size();

    for (std::size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                return false;
            ++i;
            continue;
        }

        const auto length = lead >= 0xf0 ? 4u : lead >= 0xe0 ? 3u : lead >= 0xc0 ? 2u : 0u;
        if (length == 0 || lead >= 0xf8 || size - i < length)
            return false;

        std::uint32_t codePoint = lead & (0x7fu >> length);
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }

        constexpr std::uint32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < shortest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)
            || codePoint == 0xfffe || codePoint == 0xffff)
            return false;

        i += length;
    }

    return true;
}

// Reads the document's structure, refusing at the first thing outside the plain kind above.
class DocumentReader
{
public:
    explicit DocumentReader (std::string_view textToRead) : text (textToRead) {}

    bool isDocumentWithRoot (std::string_view rootTag)
    {
        if (startsWith ("<?xml") && position + 5 < text.size() && isSpace (text[position + 5]))
        {
            const auto end = text.find ("?>", position);
            if (end == std::string_view::npos)
                return false;
            position = end + 2;
        }

        if (! skipSpaceAndComments() || ! startsWith ("<"))
            return false;

        ++position;
        const auto root = name();
        if (root != rootTag || ! elementAfterName (root, 1))
            return false;

        return skipSpaceAndComments() && position == text.size();
    }

private:
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameStart (char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }

    static bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith (std::string_view s) const { return text.substr (position, s.size()) == s; }
    bool atEnd() const { return position >= text.size(); }
    char next() const { return text[position]; }

    bool skipSpace()
    {
        const auto start = position;
        while (! atEnd() && isSpace (next()))
            ++position;
        return position != start;
    }

    // "<!--", then anything without "--", then "-->".
    bool comment()
    {
        position += 4;
        const auto end = text.find ("--", position);
        if (end == std::string_view::npos || text.substr (end, 3) != "-->")
            return false;
        position = end + 3;
        return true;
    }

    bool skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            if (! comment())
                return false;
        }
    }

    // An ASCII name; empty when there is none here.
    std::string_view name()
    {
        const auto start = position;
        if (! atEnd() && isNameStart (next()))
            while (! atEnd() && isNameChar (next()))
                ++position;
        return text.substr (start, position - start);
    }

    bool entity()
    {
        for (const auto* known : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (known))
            {
                position += std::strlen (known);
                return true;
            }
        }
        return false;
    }

    bool quotedValue()
    {
        if (atEnd() || (next() != '"' && next() != '\''))
            return false;

        const auto quote = next();
        ++position;

        while (! atEnd() && next() != quote)
        {
            if (next() == '<')
                return false;
            if (next() == '&')
            {
                if (! entity())
                    return false;
            }
            else
            {
                ++position;
            }
        }

        if (atEnd())
            return false;
        ++position;
        return true;
    }

    // The rest of an element whose "<" and name have been read: attributes, then "/>", or ">",
    // content and the matching end tag.
    bool elementAfterName (std::string_view tag, int depth)
    {
        for (;;)
        {
            const auto spaced = skipSpace();

            if (startsWith ("/>"))
            {
                position += 2;
                return true;
            }

            if (startsWith (">"))
            {
                ++position;
                return content (tag, depth);
            }

            if (! spaced || name().empty())
                return false;

            skipSpace();
            if (! startsWith ("="))
                return false;
            ++position;
            skipSpace();

            if (! quotedValue())
                return false;
        }
    }

    bool content (std::string_view tag, int depth)
    {
        while (! atEnd())
        {
            if (startsWith ("</"))
            {
                position += 2;
                if (name() != tag)
                    return false;
                skipSpace();
                if (! startsWith (">"))
                    return false;
                ++position;
                return true;
            }

            if (startsWith ("<!--"))
            {
                if (! comment())
                    return false;
            }
            else if (next() == '<')
            {
                ++position;
                const auto child = name();
                if (depth >= maxDepth || child.empty() || ! elementAfterName (child, depth + 1))
                    return false;
            }
            else if (next() == '&')
            {
                if (! entity())
                    return false;
            }
            else
            {
                ++position;
            }
        }

        return false;
    }

    std::string_view text;
    std::size_t position = 0;
};

// A plain decimal number, as JUCE writes a value and as a person types one: an optional sign, digits
// with an optional fraction, an optional exponent ("1e-05"), white space around it. Nothing empty,
// no hexadecimal, no words ("inf", "nan", "true"). Whether it is finite is the caller's check.
inline bool isPlainNumber (std::string_view text)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

    std::size_t i = 0, end = text.size();
    while (i < end && isSpace (text[i]))
        ++i;
    while (end > i && isSpace (text[end - 1]))
        --end;

    const auto digits = [&]
    {
        const auto start = i;
        while (i < end && isDigit (text[i]))
            ++i;
        return i - start;
    };

    if (i < end && (text[i] == '+' || text[i] == '-'))
        ++i;
    auto mantissaDigits = digits();
    if (i < end && text[i] == '.')
    {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return false;

    if (i < end && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            ++i;
        const auto start = i;
        if (digits() == 0)
            return false;

        // No float needs more than three exponent digits, and JUCE's reader overflows an int
        // on a long run of them.
        auto first = start;
        while (first < i && text[first] == '0')
            ++first;
        if (i - first > 4)
            return false;
    }

    return i == end;
}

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

    return isXmlText (text) && DocumentReader (text).isDocumentWithRoot (rootTag);
}
} // namespace StateGuard
