/*
 * Recognises an audio file by its first bytes and hands it to the reader for its kind, which fills
 * in an AudioFileHeader or refuses the file. WAV and AIFF share one chunk walk: each reader passes
 * it a callback that gathers fields into local state, and the totals are checked once the walk is
 * over. FLAC needs no walk, as its fields sit at fixed places. The code counts on refuse and
 * refuseUnsupported not returning, since the lines after them use the values just checked.
 */
#include "AudioFileHeader.h"

#include "HeaderReader.h"
#include "RenderFailure.h"

#include <cmath>
#include <cstring>

namespace
{
// Takes the last byte first, so the first ends up lowest: 44 AC 00 00 gives 0xAC44, 44100. The
// result has 32 bits, so n may be at most 4.
uint32_t le (const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The same limit of 4 bytes holds here; the first byte ends up highest.
uint32_t be (const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t le64 (const unsigned char* p) { return (uint64_t) le (p, 4) | ((uint64_t) le (p + 4, 4) << 32); }

// Compares exactly four bytes, case included: "RIFF" and "riff" are different kinds of file to
// read().
bool isTag (const unsigned char* p, const char* tag) { return std::memcmp (p, tag, 4) == 0; }

// Space counts as printable, or "fmt " would fail. The chunk walk uses this to notice that it has
// lost its place.
bool isPrintableTag (const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7e)
            return false;
    return true;
}

// Tags go into error messages, so one with unprintable bytes is shown in hex: 00 01 02 03 becomes
// 0x00010203.
juce::String tagText (const unsigned char* p)
{
    if (! isPrintableTag (p))
        return "0x" + juce::String::toHexString (p, 4, 0);
    return juce::String (reinterpret_cast<const char*> (p), 4);
}

// The 80-bit IEEE extended number AIFF gives its sample rate in; 0 where it is none.
double extendedToDouble (const unsigned char* p)
{
    // The first two bytes hold the sign and a 15-bit exponent; the mask drops the sign, which is
    // tested below.
    const auto exponent = (int) (be (p, 2) & 0x7fff);
    const uint64_t mantissa = ((uint64_t) be (p + 2, 4) << 32) | be (p + 6, 4);
    // Zero, denormal, infinite, not-a-number and negative values all give 0, which checkLayout
    // then refuses as a sample rate.
    if (exponent == 0 || exponent == 0x7fff || (p[0] & 0x80) != 0)
        return 0;
    // The mantissa carries its leading 1 in bit 63, hence 63 off on top of the bias of 16383. For
    // 44100 the exponent is 16398 and the mantissa 44100 * 2^48; 16398 - 16383 - 63 is -48, which
    // gives 44100 back.
    return std::ldexp ((double) mantissa, exponent - 16383 - 63);
}

// Each reader calls this as soon as it has the layout fields, so its later sums can rely on one or
// two channels and 1 to 32 bits.
void checkLayout (const HeaderReader& in, const AudioFileHeader& h)
{
    if (h.channels < 1 || h.channels > 2)
        throw RenderFailure { "input has " + juce::String (h.channels) + " channels; mono or stereo only" };
    // Written as a negated range so that a NaN would be refused too.
    if (! (h.sampleRate >= 8000.0 && h.sampleRate <= 768000.0))
        throw RenderFailure { "input sample rate " + juce::String (h.sampleRate) + " Hz is not supported" };
    if (h.bitsPerSample < 1 || h.bitsPerSample > 32)
        in.refuseUnsupported (juce::String (h.bitsPerSample) + "-bit " + h.formatName);
}

//==============================================================================
// The chunks of a RIFF-style file after its 12-byte header: each must fit the file, and a chunk of odd
// size is followed by a pad byte. Calls onChunk (tag, body offset, body size) until it returns false;
// stops at the end of the file. Only the sound chunk may run past the end (a file cut short, found
// when reading): onChunk sees it and ends the walk.
template <typename OnChunk>
void walkChunks (const HeaderReader& in, bool bigEndian, const char* soundTag, OnChunk&& onChunk)
{
    const juce::String kind (bigEndian ? "AIFF" : "WAV");
    const auto sizeOf = [bigEndian] (const unsigned char* p) { return bigEndian ? be (p, 4) : le (p, 4); };

    for (juce::int64 offset = 12; offset < in.size();)
    {
        HeaderReader::Bytes b {};
        if (! in.at (offset, 8, b) || ! isPrintableTag (b.data()))
        {
            // Bytes that are no chunk: an odd chunk without its pad byte, or damage.
            HeaderReader::Bytes unpadded {};
            // If a tag shows up one byte early, the chunk before it left out its pad byte. With 3
            // bytes of body at offset 12 the next chunk belongs at 24; without the pad it is at
            // 23. This only picks the clearer message, as the file is refused either way.
            if (in.at (offset - 1, 8, unpadded) && isPrintableTag (unpadded.data()) && (offset & 1) == 0)
                in.refuse ("damaged " + kind + " file: a chunk of odd size before offset " + juce::String (offset)
                           + " lacks its pad byte");
            in.refuse ("damaged " + kind + " file: no chunk at offset " + juce::String (offset) + " of "
                       + juce::String (in.size()) + " bytes");
        }

        // Held in 64 bits, so adding a size near 4 GB to the offset cannot wrap round.
        const juce::int64 bodySize = sizeOf (b.data() + 4);
        if (! isTag (b.data(), soundTag) && offset + 8 + bodySize > in.size())
            in.refuse ("damaged " + kind + " file: the " + tagText (b.data()) + " chunk at offset "
                       + juce::String (offset) + " runs past the end of the file");
        if (! onChunk (b.data(), offset + 8, bodySize))
            return;
        // Steps over tag, size, body and pad: a body of 5 bytes at offset 12 leads to 12 + 8 + 5 +
        // 1 = 26.
        offset += 8 + bodySize + (bodySize & 1);
        // A missing pad byte after the last chunk is harmless.
        if (offset == in.size() + 1)
            return;
    }
}

void requireChunk (const HeaderReader& in, bool found, const char* kind, const char* tag)
{
    if (! found)
        in.refuse (juce::String ("not a usable ") + kind + " file: it has no " + tag + " chunk");
}

AudioFileHeader readWav (const HeaderReader& in, const HeaderReader::Bytes& start)
{
    AudioFileHeader h;
    h.container = AudioFileHeader::Container::wav;
    // RF64 and BW64 files go by their own tag as format name.
    h.formatName = isTag (start.data(), "RIFF") ? "WAV" : tagText (start.data());
    const auto is64 = ! isTag (start.data(), "RIFF");

    bool haveFormat = false, haveData = false;
    // -1 stands for no ds64 size read so far; the data chunk takes the 64-bit size only from a
    // ds64 chunk that came before it.
    juce::int64 dataSize64 = -1, dataSize = 0;

    walkChunks (in,
                false,
                "data",
                [&] (const unsigned char* tag, juce::int64 body, juce::int64 size)
                {
                    HeaderReader::Bytes b {};
                    // The data size is the second 64-bit field, at byte 8. Capping it at half the
                    // largest int64 keeps it from turning negative and leaves room to add the body
                    // offset below.
                    if (isTag (tag, "ds64") && is64 && in.at (body, 24, b))
                        dataSize64 = (juce::int64) std::min<uint64_t> (le64 (b.data() + 8), (uint64_t) INT64_MAX / 2);
                    else if (isTag (tag, "fmt "))
                    {
                        if (haveFormat)
                            in.refuse ("damaged WAV file: two fmt chunks");
                        // Reads what the chunk has, up to the 40 bytes of the extensible form;
                        // anything after those is ignored.
                        if (size < 16 || ! in.at (body, (int) std::min<juce::int64> (size, 40), b))
                            in.refuse ("damaged WAV file: the fmt chunk is cut short");
                        haveFormat = true;

                        auto formatTag = le (b.data(), 2);
                        h.channels = (int) le (b.data() + 2, 2);
                        h.sampleRate = le (b.data() + 4, 4);
                        const auto blockAlign = (int) le (b.data() + 12, 2);
                        h.bitsPerSample = (int) le (b.data() + 14, 2);
                        // Kept apart from bitsPerSample, which may shrink to the valid bits below:
                        // 24 valid bits in 32-bit samples give bitsPerSample 24 but bytesPerSample
                        // 4.
                        auto containerBits = h.bitsPerSample;

                        if (formatTag == 0xfffe)
                        {
                            static const unsigned char guidTail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                      0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                            // The extension starts after its size field, at byte 18, and its 22
                            // bytes end at 40.
                            if (size < 40 || le (b.data() + 16, 2) < 22)
                                in.refuse ("damaged WAV file: the extensible fmt chunk is cut short");
                            // The sample format is a 16-byte ID. Only when its last 14 bytes match
                            // may the first two be read as a plain format code, as done next.
                            if (std::memcmp (b.data() + 26, guidTail, sizeof (guidTail)) != 0)
                                in.refuseUnsupported ("a WAV file with an unknown extensible sample format");
                            formatTag = le (b.data() + 24, 2);
                            const auto validBits = (int) le (b.data() + 18, 2);
                            if (containerBits % 8 != 0 || validBits > containerBits)
                                in.refuse ("damaged WAV file: " + juce::String (validBits) + " valid bits in "
                                           + juce::String (containerBits) + "-bit samples");
                            // Zero valid bits means none were declared, so the container width
                            // stands.
                            if (validBits != 0)
                                h.bitsPerSample = validBits;
                        }

                        const std::pair<uint32_t, const char*> named[] = {
                            { 2, "Microsoft ADPCM" }, { 6, "A-law" },   { 7, "\xc2\xb5-law" },
                            { 0x11, "IMA ADPCM" },    { 0x50, "MPEG" }, { 0x55, "MP3" },
                        };
                        // Goes before the general refusal below so that the message can name the
                        // codec. Only codes 1 (integer) and 3 (float) get past both.
                        for (const auto& [code, name] : named)
                            if (formatTag == code)
                                in.refuseUnsupported (juce::String::fromUTF8 (name) + " WAV");
                        if (formatTag == 3)
                        {
                            // Tests the valid bits, so an extensible float file declaring 24 of 32
                            // is refused as well.
                            if (h.bitsPerSample != 32)
                                in.refuseUnsupported (juce::String (h.bitsPerSample) + "-bit float WAV");
                            h.isFloat = true;
                        }
                        else if (formatTag != 1)
                            in.refuseUnsupported ("WAV sample format 0x" + juce::String::toHexString ((int) formatTag));

                        checkLayout (in, h);
                        // Rounds up to whole bytes: 12-bit samples take 2, so a stereo frame must
                        // be 4 bytes.
                        h.bytesPerSample = (containerBits + 7) / 8;
                        h.unsignedBytes = h.bytesPerSample == 1;
                        // The width needs its own limit, because checkLayout saw only the valid
                        // bits: 24 valid bits in a 64-bit container pass there and fail here.
                        if (h.bytesPerSample > 4 || blockAlign != h.channels * h.bytesPerSample)
                            in.refuse ("damaged WAV file: frames of " + juce::String (blockAlign) + " bytes for "
                                       + juce::String (h.channels) + " channels of " + juce::String (containerBits)
                                       + "-bit samples");
                    }
                    else if (isTag (tag, "data"))
                    {
                        if (! haveFormat)
                            in.refuse ("damaged WAV file: the data chunk comes before the fmt chunk");
                        if (haveData)
                            in.refuse ("damaged WAV file: two data chunks");
                        haveData = true;
                        h.dataOffset = body;
                        // The ds64 size counts only where the 32-bit field holds 0xffffffff;
                        // otherwise the chunk's own size stands, in RF64 too.
                        dataSize = (is64 && size == 0xffffffff && dataSize64 >= 0) ? dataSize64 : size;
                        // Cut short (found when reading), or an RF64 size the walk cannot step over.
                        if (body + dataSize > in.size() || dataSize != size)
                            return false;
                    }
                    return true;
                });

    // Both checks must come before the division below: without a fmt chunk the frame size would be
    // 0.
    requireChunk (in, haveFormat, "WAV", "fmt");
    requireChunk (in, haveData, "WAV", "data");
    const auto frameBytes = h.channels * h.bytesPerSample;
    if (dataSize % frameBytes != 0)
        in.refuse ("damaged WAV file: its data chunk of " + juce::String (dataSize) + " bytes ends inside a frame");
    // For a file cut short this is the declared length, not what the file still holds.
    h.frames = dataSize / frameBytes;
    return h;
}

// COMM and SSND may come in either order, so the callback only collects, and the two are compared
// after the walk.
AudioFileHeader readAiff (const HeaderReader& in, bool compressed)
{
    AudioFileHeader h;
    h.container = AudioFileHeader::Container::aiff;
    h.formatName = compressed ? "AIFF-C" : "AIFF";
    h.bigEndian = true;

    bool haveCommon = false, haveSound = false;
    juce::int64 soundBytes = 0;

    walkChunks (in,
                true,
                "SSND",
                [&] (const unsigned char* tag, juce::int64 body, juce::int64 size)
                {
                    HeaderReader::Bytes b {};
                    if (isTag (tag, "COMM"))
                    {
                        if (haveCommon)
                            in.refuse ("damaged AIFF file: two COMM chunks");
                        // AIFF-C adds a four-byte compression type after the 18 bytes that both
                        // forms share.
                        if (size < (compressed ? 22 : 18) || ! in.at (body, compressed ? 22 : 18, b))
                            in.refuse ("damaged AIFF file: the COMM chunk is cut short");
                        haveCommon = true;
                        h.channels = (int) be (b.data(), 2);
                        h.frames = be (b.data() + 2, 4);
                        h.bitsPerSample = (int) be (b.data() + 6, 2);
                        h.sampleRate = extendedToDouble (b.data() + 8);

                        if (compressed)
                        {
                            const auto* type = b.data() + 18;
                            // "sowt" is integer samples in little-endian order; the other accepted
                            // types keep the big-endian setting made above.
                            if (isTag (type, "sowt"))
                                h.bigEndian = false;
                            else if (isTag (type, "fl32") || isTag (type, "FL32"))
                            {
                                if (h.bitsPerSample != 32)
                                    in.refuse ("damaged AIFF-C file: " + juce::String (h.bitsPerSample)
                                               + "-bit float samples");
                                h.isFloat = true;
                            }
                            else if (isTag (type, "fl64") || isTag (type, "FL64"))
                                in.refuseUnsupported ("64-bit float AIFF-C");
                            else if (isTag (type, "ulaw") || isTag (type, "ULAW"))
                                in.refuseUnsupported (juce::String::fromUTF8 ("\xc2\xb5-law AIFF-C"));
                            else if (isTag (type, "alaw") || isTag (type, "ALAW"))
                                in.refuseUnsupported ("A-law AIFF-C");
                            else if (! isTag (type, "NONE") && ! isTag (type, "twos"))
                                in.refuseUnsupported ("AIFF-C compression \"" + tagText (type) + "\"");
                        }
                        checkLayout (in, h);
                        // Samples take whole bytes here as well: 20 bits take 3.
                        h.bytesPerSample = (h.bitsPerSample + 7) / 8;
                    }
                    else if (isTag (tag, "SSND"))
                    {
                        if (haveSound)
                            in.refuse ("damaged AIFF file: two SSND chunks");
                        if (size < 8 || ! in.at (body, 8, b))
                            in.refuse ("damaged AIFF file: the SSND chunk is cut short");
                        haveSound = true;
                        // The body starts with two 4-byte fields, the first of which says how many
                        // bytes to skip before the samples. With a size of 1008 and a skip of 16,
                        // the samples start 24 bytes into the body and soundBytes is 984.
                        h.dataOffset = body + 8 + be (b.data(), 4);
                        soundBytes = body + size - h.dataOffset;
                        if (soundBytes < 0)
                            in.refuse ("damaged AIFF file: the sound data starts past its chunk");
                        if (body + size > in.size())
                            return false; // cut short: found when reading
                    }
                    return true;
                });

    requireChunk (in, haveCommon, "AIFF", "COMM");
    requireChunk (in, haveSound, "AIFF", "SSND");

    // The sound data and the declared length agree (to within the last frame): where either is off,
    // the file is damaged and either reading would be wrong.
    const auto frameBytes = h.channels * h.bytesPerSample;
    const auto needed = h.frames * frameBytes;
    // Refuses only if the sound chunk lies wholly inside the file; one that runs past the end is
    // left to be found when reading. With 100 stereo 16-bit frames, 400 bytes are needed: 396 fail
    // here as 99 samples.
    if (needed > soundBytes && h.dataOffset + soundBytes <= in.size())
        throw RenderFailure { "input ends early: " + in.file().getFullPathName() + " declares "
                              + juce::String (h.frames) + " samples, its sound data holds "
                              + juce::String (soundBytes / frameBytes) };
    // Spare bytes short of a whole frame are let through: of the 400 needed above, 403 pass and
    // 404 are refused. A cut-short file can give a negative difference, which passes.
    if (soundBytes - needed >= frameBytes)
        in.refuse ("damaged AIFF file: it declares " + juce::String (h.frames) + " samples, its sound data holds "
                   + juce::String (soundBytes / frameBytes));
    return h;
}

AudioFileHeader readFlac (const HeaderReader& in)
{
    AudioFileHeader h;
    h.container = AudioFileHeader::Container::flac;
    h.formatName = "FLAC";

    HeaderReader::Bytes b {};
    // After the 4-byte file tag comes a 4-byte block header, then 34 bytes of stream information.
    // The mask drops the flag for the last block and leaves the block type, which must be 0.
    if (! in.at (4, 4 + 34, b) || (b[0] & 0x7f) != 0 || be (b.data() + 1, 3) != 34)
        in.refuse ("damaged FLAC file: it does not start with its stream information");
    const auto* info = b.data() + 4;
    // The fields are packed across byte borders. Bytes 10 to 13 of 0A C4 42 F0 give a rate of
    // 0x0AC442 >> 4 = 44100, then 1 + 1 = 2 channels and 15 + 1 = 16 bits, as channels and bits
    // are stored less one.
    h.sampleRate = (double) (be (info + 10, 3) >> 4);
    h.channels = (int) ((info[12] >> 1) & 7) + 1;
    h.bitsPerSample = (int) (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
    // A 36-bit count: the low half of byte 13 goes above the next four bytes, so it has to be
    // widened before the shift.
    h.frames = ((juce::int64) (info[13] & 0x0f) << 32) | be (info + 14, 4);
    checkLayout (in, h);
    if (h.bitsPerSample < 4)
        in.refuse ("damaged FLAC file: " + juce::String (h.bitsPerSample) + "-bit samples");
    // Zero is FLAC's way of saying that the length is unknown.
    if (h.frames == 0)
        in.refuseUnsupported ("a FLAC stream that does not declare its length");
    return h;
}
} // namespace

AudioFileHeader AudioFileHeader::read (int fd, const juce::File& file)
{
    const HeaderReader in (fd, file);

    HeaderReader::Bytes b {};
    // All kinds need the first 12 bytes. A shorter file is looked at once more for the FLAC tag,
    // just to give a better message.
    if (! in.at (0, 12, b))
    {
        if (in.at (0, 4, b) && isTag (b.data(), "fLaC"))
            in.refuse ("damaged FLAC file: it is cut short");
        in.refuseUnsupported ("a file of " + juce::String (in.size()) + " bytes and no known kind");
    }

    // The outer tag alone does not settle it, since RIFF and FORM files hold other things too; the
    // tag at byte 8 must match as well.
    if ((isTag (b.data(), "RIFF") || isTag (b.data(), "RF64") || isTag (b.data(), "BW64"))
        && isTag (b.data() + 8, "WAVE"))
        return readWav (in, b);
    if (isTag (b.data(), "FORM") && (isTag (b.data() + 8, "AIFF") || isTag (b.data() + 8, "AIFC")))
        return readAiff (in, isTag (b.data() + 8, "AIFC"));
    if (isTag (b.data(), "fLaC"))
        return readFlac (in);

    // From here on the file is refused whatever it is; the tests only choose the name in the
    // message.
    if (isTag (b.data(), "riff"))
        in.refuseUnsupported ("Sony Wave64 (W64)");
    if (isTag (b.data(), "RIFX"))
        in.refuseUnsupported ("big-endian WAV (RIFX)");
    if (isTag (b.data(), "OggS"))
        in.refuseUnsupported ("Ogg");
    // Either an ID3 tag of version 3 or 4, or an MPEG frame's sync pattern of eleven set bits.
    if (isTag (b.data(), "ID3\x03") || isTag (b.data(), "ID3\x04") || (b[0] == 0xff && (b[1] & 0xe0) == 0xe0))
        in.refuseUnsupported ("MP3");
    in.refuseUnsupported ("a file starting with " + tagText (b.data()) + " (not WAV, AIFF or FLAC)");
}

juce::String AudioFileHeader::describe() const
{
    // FLAC gets neither "integer" nor "float". The bits are the significant ones, so 24 valid bits
    // in 32-bit samples read "24-bit integer WAV".
    return juce::String (bitsPerSample) + "-bit "
           + (container == Container::flac ? ""
              : isFloat                    ? "float "
                                           : "integer ")
           + formatName;
}
