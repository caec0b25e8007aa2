/*
 * Collects bytes in memory and writes them to the descriptor at explicit offsets, remembering the
 * first failure. pending holds the bytes from pendingStart up to position, so a seek has to write
 * them out before either moves. Once error is set, further writes, seeks and flushes do nothing.
 * The destructor does the last flush and hands over the result, so outcome and the open descriptor
 * must outlive the stream.
 */
#include "CheckedFileOutput.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t bufferBytes = 1 << 16;
}

CheckedFileOutput::CheckedFileOutput (int descriptor, juce::String& outcomeToSet) :
    fd (descriptor), outcome (outcomeToSet)
{
    pending.reserve (bufferBytes);
}

CheckedFileOutput::~CheckedFileOutput()
{
    flush();

    struct stat info
    {
    };
    if (error.isEmpty() && fstat (fd, &info) != 0)
        fail ("cannot check the written file");
    // end is the highest position written, not the latest: a writer that goes back to fill in its
    // header leaves it unchanged.
    if (error.isEmpty() && (juce::int64) info.st_size != end)
        error =
            "the file holds " + juce::String ((juce::int64) info.st_size) + " bytes instead of " + juce::String (end);

    outcome = error;
}

bool CheckedFileOutput::fail (const char* what)
{
    if (error.isEmpty())
        error = juce::String (what) + ": " + juce::String (std::strerror (errno));
    return false;
}

// Writes the buffer where it belongs; a short write is retried, so only a real error stops it.
bool CheckedFileOutput::writeOut()
{
    size_t done = 0;
    while (done < pending.size())
    {
        const auto n =
            pwrite (fd, pending.data() + done, pending.size() - done, (off_t) (pendingStart + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = ENOSPC;
            pending.clear();
            return fail ("write failed");
        }
        // If 40000 of 65536 bytes went out, the next pass writes the other 25536 at pendingStart +
        // 40000.
        done += (size_t) n;
    }
    pending.clear();
    pendingStart = position;
    return true;
}

bool CheckedFileOutput::setPosition (juce::int64 newPosition)
{
    if (! error.isEmpty() || newPosition < 0)
        return false;
    if (! writeOut())
        return false;
    position = pendingStart = newPosition;
    return true;
}

bool CheckedFileOutput::write (const void* data, size_t numBytes)
{
    if (! error.isEmpty())
        return false;
    // With 65000 bytes pending, 1000 more would pass 65536, so the 65000 go out first. A block
    // larger than the buffer is taken whole and written at once below.
    if (pending.size() + numBytes > bufferBytes && ! writeOut())
        return false;

    const auto* bytes = static_cast<const char*> (data);
    pending.insert (pending.end(), bytes, bytes + numBytes);
    position += (juce::int64) numBytes;
    end = std::max (end, position);
    if (pending.size() >= bufferBytes)
        return writeOut();
    return true;
}

void CheckedFileOutput::flush()
{
    if (error.isEmpty())
        writeOut();
}
