/*
 * Reads the whole file into memory through one descriptor and hands the bytes to the processor,
 * which decides whether they are a state. Failures while reading are returned and thrown only
 * after the descriptor is closed.
 */
#include "StateFile.h"

#include "RenderFailure.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace StateFile
{
void load (FuzzProcessor& processor, const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Not blocking on a FIFO or a device: only a regular file is read.
    const auto fd = open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw RenderFailure::fromErrno ("cannot read state file " + path);

    std::vector<char> data;
    const auto failure = [&]() -> std::optional<RenderFailure>
    {
        struct stat info
        {
        };
        // Asks the open descriptor, not the path, so the checks concern the very file that is
        // read.
        if (fstat (fd, &info) != 0)
            return RenderFailure::fromErrno ("cannot read state file " + path);
        if (! S_ISREG (info.st_mode))
            return RenderFailure { "cannot read state file " + path + ": not a regular file" };
        // Exactly 1048576 bytes still pass. The limit also keeps the size within int for
        // restoreState.
        if ((juce::int64) info.st_size > maxBytes)
            return RenderFailure { "not a Gnarlbox state file: " + path + " ("
                                   + juce::String ((juce::int64) info.st_size)
                                   + " bytes; a state is a few kilobytes)" };

        data.resize ((size_t) info.st_size);
        size_t done = 0;
        while (done < data.size())
        {
            const auto got = read (fd, data.data() + done, data.size() - done);
            // An interrupted read moved nothing, so it is repeated from the same place.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return RenderFailure::fromErrno ("cannot read state file " + path);
            if (got == 0)
                break;
            done += (size_t) got;
        }
        // A file that shrank after fstat ends early; this drops the unread zero bytes.
        data.resize (done);
        return std::nullopt;
    }();
    close (fd);
    if (failure)
        throw *failure;

    if (! processor.restoreState (data.data(), (int) data.size()))
        throw RenderFailure { "not a Gnarlbox state file: " + path };
}
} // namespace StateFile
