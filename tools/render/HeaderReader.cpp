/*
 * Reads small pieces of an input file by offset with pread, which leaves the descriptor's own
 * position alone, and turns refusals into exceptions. The descriptor is borrowed: it must stay
 * open while the reader is used and is not closed here.
 */
#include "HeaderReader.h"

#include "RenderFailure.h"

#include <sys/stat.h>
#include <unistd.h>

HeaderReader::HeaderReader (int descriptor, const juce::File& file) : fd (descriptor), name (file)
{
    struct stat info
    {
    };
    if (fstat (fd, &info) != 0)
        throw RenderFailure::fromErrno ("cannot read " + name.getFullPathName());
    fileSize = (juce::int64) info.st_size;
}

bool HeaderReader::at (juce::int64 offset, int n, Bytes& out) const
{
    // In a 100-byte file, 8 bytes at offset 96 would end at 104 and give false without reading.
    if (offset < 0 || n < 0 || n > (int) out.size() || offset + n > fileSize)
        return false;
    int done = 0;
    while (done < n)
    {
        const auto got = pread (fd, out.data() + done, (size_t) (n - done), (off_t) (offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw RenderFailure::fromErrno ("read error in " + name.getFullPathName());
        // The file has shrunk since its size was taken in the constructor.
        if (got == 0)
            return false;
        done += (int) got;
    }
    return true;
}

void HeaderReader::refuse (const juce::String& why) const
{
    throw RenderFailure { "cannot read audio from " + name.getFullPathName() + ": " + why };
}

void HeaderReader::refuseUnsupported (const juce::String& what) const
{
    refuse (what
            + " is not supported; the renderer reads WAV, RF64 and AIFF with 1- to 32-bit integer or 32-bit "
              "float samples, and FLAC");
}
