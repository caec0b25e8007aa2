/*
 * Opens an input, refuses what cannot be rendered, and then hands out blocks of float samples. The
 * constructor goes from cheap tests to costly ones: file type, header, declared size against real
 * size, and for FLAC a full decode before JUCE's reader is set up. Whether flacReader exists
 * decides the path in read(): readFile decodes raw bytes from fd, readFlac takes integers from
 * JUCE. bytes and ints are scratch space reused between calls, so reads on one object must not
 * overlap.
 */
#include "InputAudio.h"

#include "FlacCheck.h"
#include "RenderFailure.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A sample left-justified in 32 bits, as a float: exact where the sample has at most 24 significant bits.
float toFloat (std::int32_t leftJustified) { return (float) ((double) leftJustified * (1.0 / 2147483648.0)); }
} // namespace

InputAudio::InputAudio (const juce::File& inputFile) : file (inputFile)
{
    const auto path = file.getFullPathName();
    // Not blocking on a FIFO: it is refused below.
    fd = open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        if (errno == ENOENT)
            throw RenderFailure { "no such input file: " + path };
        throw RenderFailure::fromErrno ("cannot open " + path);
    }

    struct stat status
    {
    };
    if (fstat (fd, &status) != 0)
        throw RenderFailure::fromErrno ("cannot open " + path);
    if (S_ISDIR (status.st_mode))
        throw RenderFailure { "no such input file: " + path + " is a folder" };
    if (! S_ISREG (status.st_mode))
        throw RenderFailure { "cannot read audio from " + path + ": not a regular file" };

    info = AudioFileHeader::read (fd, file);

    const auto fileSize = (juce::int64) status.st_size;
    // In double, because the count comes from the file and a huge one could overflow an integer
    // product. 48000 stereo frames of 3-byte samples need 288000 bytes.
    const auto declaredBytes = (double) info.frames * info.channels * info.bytesPerSample;
    // FLAC is compressed, so its decoded size may well exceed the file's; checkFlacStream counts
    // its samples instead.
    if (info.container != AudioFileHeader::Container::flac && declaredBytes > (double) fileSize)
        throw RenderFailure { "input ends early: " + path + " declares " + juce::String (info.frames)
                              + " samples, more than its " + juce::String (fileSize) + " bytes can hold" };

    if (info.container == AudioFileHeader::Container::flac)
    {
        checkFlacStream (file, info);

        juce::FlacAudioFormat flac;
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            throw RenderFailure { "cannot open " + path + ": " + stream->getStatus().getErrorMessage() };
        flacReader.reset (flac.createReaderFor (stream.get(), true));
        if (flacReader == nullptr)
            throw RenderFailure { "cannot read audio from " + path };
        stream.release(); // the reader owns it now
        // readFlac sets up its channels from info, so the reader has to agree with it before the
        // first block.
        if ((int) flacReader->numChannels != info.channels || flacReader->lengthInSamples != info.frames
            || (int) flacReader->bitsPerSample != info.bitsPerSample)
            throw RenderFailure { "cannot read audio from " + path + ": the FLAC reader disagrees with its header" };
    }
}

InputAudio::~InputAudio()
{
    if (fd >= 0)
        close (fd);
}

// position + n must stay within header().frames, and the buffer needs room for n samples in each
// of the header's channels.
void InputAudio::read (juce::AudioBuffer<float>& buffer, juce::int64 position, int n)
{
    if (n <= 0)
        return;
    if (flacReader != nullptr)
        readFlac (buffer, position, n);
    else
        readFile (buffer, position, n);
}

void InputAudio::readFile (juce::AudioBuffer<float>& buffer, juce::int64 position, int n)
{
    const auto frameBytes = info.channels * info.bytesPerSample;
    const auto wanted = (size_t) n * (size_t) frameBytes;
    bytes.resize (wanted);

    size_t done = 0;
    while (done < wanted)
    {
        // Frame 1000 of a stereo 24-bit file starts 6000 bytes after dataOffset. A short read
        // continues behind the bytes already there.
        const auto got = pread (fd,
                                bytes.data() + done,
                                wanted - done,
                                (off_t) (info.dataOffset + position * frameBytes + (juce::int64) done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw RenderFailure::fromErrno ("read error in " + file.getFullPathName());
        if (got == 0)
            throw RenderFailure { "input ends early: " + file.getFullPathName() + " declares "
                                  + juce::String (info.frames) + " samples, the data stops before sample "
                                  + juce::String (position + n) };
        done += (size_t) got;
    }

    const auto size = info.bytesPerSample;
    for (int c = 0; c < info.channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const auto* p = bytes.data() + (size_t) i * (size_t) frameBytes + (size_t) (c * size);
            std::uint32_t word = 0; // the sample's bytes, most significant first, left-justified
            // The first pass puts the most significant byte in bits 24 to 31: the little-endian
            // bytes 56 34 12 give 0x12345600. The shift allows samples of at most 4 bytes.
            for (int k = 0; k < size; ++k)
                word |= (std::uint32_t) p[info.bigEndian ? k : size - 1 - k] << (24 - 8 * k);
            // Unsigned bytes have their zero at 0x80. Flipping the top bit moves it to 0, so 0x00
            // becomes -1.0 and 0xFF becomes 127/128.
            if (info.unsignedBytes)
                word ^= 0x80000000u;

            // The word already is the float's bit pattern, so it is copied unscaled; values beyond
            // 1.0 and NaN pass through.
            if (info.isFloat)
                std::memcpy (out + i, &word, sizeof (float));
            else
                out[i] = toFloat ((std::int32_t) word);
        }
    }
}

void InputAudio::readFlac (juce::AudioBuffer<float>& buffer, juce::int64 position, int n)
{
    int* channels[2] = {};
    for (int c = 0; c < info.channels; ++c)
    {
        ints[c].resize ((size_t) n);
        channels[c] = ints[c].data();
    }

    // JUCE's FLAC reader delivers integers left-justified in 32 bits, the form toFloat expects.
    if (! flacReader->read (channels, info.channels, position, n, false))
        throw RenderFailure { "read error in " + file.getFullPathName() };

    for (int c = 0; c < info.channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            out[i] = toFloat (ints[c][(size_t) i]);
    }
}
