#pragma once

// Audio files built byte by byte, for inputs that no writer at hand makes: unusual sample sizes,
// damaged or reordered chunks, other containers.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace audiobytes
{
inline std::string le (std::uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += (char) ((v >> (8 * i)) & 0xff);
    return s;
}

inline std::string be (std::uint64_t v, int bytes)
{
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += (char) ((v >> (8 * i)) & 0xff);
    return s;
}

// A chunk: tag, size, body and (unless told not to) the pad byte after an odd-sized body.
inline std::string chunk (const std::string& tag, const std::string& body, bool bigEndian = false, bool pad = true)
{
    auto s = tag + (bigEndian ? be (body.size(), 4) : le (body.size(), 4)) + body;
    if (pad && body.size() % 2 != 0)
        s += '\0';
    return s;
}

inline std::string wavFormat (int tag, int channels, int rate, int bits, int blockAlign)
{
    return le ((unsigned) tag, 2) + le ((unsigned) channels, 2) + le ((unsigned) rate, 4)
           + le ((unsigned) (rate * blockAlign), 4) + le ((unsigned) blockAlign, 2) + le ((unsigned) bits, 2);
}

// WAVE_FORMAT_EXTENSIBLE: containerBits per sample, validBits of them used; subformat PCM or float.
inline std::string wavExtensibleFormat (int channels, int rate, int containerBits, int validBits, bool isFloat = false)
{
    const auto blockAlign = channels * containerBits / 8;
    return wavFormat (0xfffe, channels, rate, containerBits, blockAlign) + le (22, 2) + le ((unsigned) validBits, 2)
           + le (channels == 1 ? 4u : 3u, 4) + le (isFloat ? 3u : 1u, 2)
           + std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
}

inline std::string riff (const std::string& chunks, const std::string& magic = "RIFF")
{
    return magic + le (magic == "RIFF" ? 4 + chunks.size() : 0xffffffffu, 4) + "WAVE" + chunks;
}

// The 80-bit extended float of an AIFF sample rate (whole rates only).
inline std::string extended (double rate)
{
    int exponent = 0;
    const auto mantissa = std::frexp (rate, &exponent); // rate = mantissa * 2^exponent, 0.5 <= mantissa < 1
    return be ((std::uint64_t) (16383 + exponent - 1), 2) + be ((std::uint64_t) std::ldexp (mantissa, 64), 8);
}

// COMM for AIFF, or for AIFF-C with its compression type and an empty name.
inline std::string
aiffCommon (int channels, std::uint32_t frames, int bits, double rate, const std::string& compression = "")
{
    auto body = be ((unsigned) channels, 2) + be (frames, 4) + be ((unsigned) bits, 2) + extended (rate);
    if (! compression.empty())
        body += compression + std::string (2, '\0');
    return chunk ("COMM", body, true);
}

inline std::string aiffSound (const std::string& samples)
{
    return chunk ("SSND", std::string (8, '\0') + samples, true);
}

inline std::string form (const std::string& chunks, bool compressed = false)
{
    return "FORM" + be (4 + chunks.size(), 4) + (compressed ? "AIFC" : "AIFF") + chunks;
}

// Samples of `bits` significant bits (values -2^(bits-1) .. 2^(bits-1) - 1), left-justified in
// containers of `bytes` bytes; WAV's 8-bit samples are unsigned.
inline std::string
samples (const std::vector<int>& values, int bits, int bytes, bool bigEndian, bool unsignedBytes = false)
{
    std::string s;
    for (const auto v : values)
    {
        auto word = (std::uint32_t) v << (8 * bytes - bits);
        if (unsignedBytes)
            word ^= 0x80u;
        s += bigEndian ? be (word, bytes) : le (word, bytes);
    }
    return s;
}

// Values that reach every corner of a sample size: both extremes, around zero and around half
// scale, and a spread between; interleaved frames for `channels` channels.
inline std::vector<int> testValues (int bits, int frames, int channels)
{
    const auto top = (int) ((1LL << (bits - 1)) - 1), bottom = -top - 1, half = (int) ((1LL << (bits - 1)) / 2);
    std::vector<int> values { bottom, top, 0, 1, -1, half, half - 1, half + 1, -half, -half - 1, top - 1, bottom + 1 };
    std::uint32_t state = 12345;
    while ((int) values.size() < frames * channels)
    {
        state = state * 1664525u + 1013904223u;
        const auto span = (std::uint64_t) top - (std::uint64_t) (std::int64_t) bottom + 1;
        values.push_back ((int) ((std::int64_t) bottom + (std::int64_t) ((state >> 3) % span)));
    }
    values.resize ((size_t) (frames * channels));
    return values;
}
} // namespace audiobytes
