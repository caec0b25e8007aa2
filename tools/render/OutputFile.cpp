/*
 * Creates the temporary file for a render and later moves it to its final name. The constructor
 * resolves symlinks, checks the file they lead to and opens the temporary file, in that order, so
 * nothing is created for a refused output. The folder is held as a descriptor, and hidden names
 * are made, renamed and removed relative to it. An empty temporaryName means the file has no name
 * yet and disappears with its descriptor. Unless commit succeeds, the destructor removes a named
 * one.
 */
#include "OutputFile.h"

#include "RenderFailure.h"
#include "SignalCleanup.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string folderOf (const std::string& path)
{
    // A bare out.wav gives the current folder, /out.wav gives the root, and a/b/out.wav gives a/b.
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// A short hidden name: the output's own name may already be as long as a name can be.
std::string temporaryNameCandidate()
{
    return ".gnarlbox-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
}
} // namespace

OutputFile::OutputFile (const juce::File& requested, const std::vector<juce::File>& protectedFiles, Naming naming) :
    shown (requested.getFullPathName()), targetPath (requested.getFullPathName().toStdString())
{
    resolveTarget();
    checkTarget (protectedFiles);
    open (naming);
}

OutputFile::~OutputFile()
{
    if (! committed && ! temporaryName.empty())
    {
        // Removed before disarming, so a signal arriving in between still finds its cleanup armed.
        unlinkat (folder, temporaryName.c_str(), 0);
        SignalCleanup::disarm();
    }
    if (fd >= 0)
        close (fd);
    if (folder >= 0)
        close (folder);
}

// Follows a chain of symlinks to the file it ends at, which need not exist yet.
void OutputFile::resolveTarget()
{
    for (int hops = 0;; ++hops)
    {
        struct stat info
        {
        };
        // lstat looks at the link itself. A missing file ends the walk: it is a new output, or
        // what a dangling link points to.
        if (lstat (targetPath.c_str(), &info) != 0)
        {
            if (errno == ENOENT)
                break;
            throw RenderFailure::fromErrno ("cannot write " + shown);
        }
        if (! S_ISLNK (info.st_mode))
            break;
        if (hops >= 40)
            throw RenderFailure::fromErrno ("cannot write " + shown, ELOOP);

        char link[PATH_MAX];
        const auto length = readlink (targetPath.c_str(), link, sizeof (link) - 1);
        if (length < 0)
            throw RenderFailure::fromErrno ("cannot write " + shown);
        // readlink does not terminate the text, so its length is passed. A relative destination
        // counts from the link's folder: /a/out.wav pointing to ../b/x.wav gives /a/../b/x.wav.
        const std::string destination (link, (size_t) length);
        targetPath = destination.front() == '/' ? destination : folderOf (targetPath) + "/" + destination;
    }

    folderPath = folderOf (targetPath);
    targetName = nameOf (targetPath);
}

void OutputFile::checkTarget (const std::vector<juce::File>& protectedFiles)
{
    struct stat folderInfo
    {
    };
    if (stat (folderPath.c_str(), &folderInfo) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw RenderFailure::fromErrno ("cannot write " + shown);
    if (stat (folderPath.c_str(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
        throw RenderFailure { "output folder does not exist: " + juce::String (folderPath) };

    struct stat info
    {
    };
    if (stat (targetPath.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            throw RenderFailure::fromErrno ("cannot write " + shown);

        // A new file gets what creating it would give: 0666 less the umask.
        const auto mask = umask (0);
        // The umask can be read only by replacing it, so it is put back at once. With 022, mode
        // becomes 0644.
        umask (mask);
        mode = 0666 & ~mask;
        return;
    }

    if (S_ISDIR (info.st_mode))
        throw RenderFailure { "output is a folder: " + shown };
    if (! S_ISREG (info.st_mode))
        throw RenderFailure { "output is not a regular file: " + shown };

    // Device and inode identify a file whatever its path, so hard links are caught as well as
    // symlinks. A new output has already returned above, since a file that does not exist cannot
    // be one of these.
    for (const auto& file : protectedFiles)
    {
        struct stat other
        {
        };
        if (file != juce::File() && stat (file.getFullPathName().toRawUTF8(), &other) == 0
            && other.st_dev == info.st_dev && other.st_ino == info.st_ino)
            throw RenderFailure { "output " + shown + " is the same file as " + file.getFullPathName()
                                  + "; refusing to overwrite it" };
    }

    // Permission bits, not access(): root may write anything, but a read-only file is the user's "keep".
    if ((info.st_mode & 0222) == 0)
        throw RenderFailure { "output " + shown + " is read-only; make it writable or choose another name" };
    // The final rename needs permission for the folder, not for the file it replaces, so the
    // file's own is tested here.
    if (access (targetPath.c_str(), W_OK) != 0)
        throw RenderFailure::fromErrno ("cannot write " + shown);

    targetExists = true;
    mode = info.st_mode & 07777;
    owner = info.st_uid;
    group = info.st_gid;
}

void OutputFile::open (Naming naming)
{
    folder = ::open (folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw RenderFailure::fromErrno ("cannot write " + shown);

    // Unnamed where the file system and /proc (to name it later) allow.
    if (naming == Naming::unnamedWherePossible && access ("/proc/self/fd", X_OK) == 0)
    {
        // Private until commit sets the final mode. O_EXCL would forbid naming the file later, so
        // it must not be added here.
        fd = ::open (folderPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return;
        // These errors mean that unnamed files are not available here, and the hidden name is used
        // instead; other errors are final.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw RenderFailure::fromErrno ("cannot write " + shown);
    }

    takeHiddenName (
        [this] (const std::string& name)
        {
            fd = openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0;
        },
        "cannot write " + shown);
}

void OutputFile::takeHiddenName (const std::function<bool (const std::string&)>& create, const juce::String& failure)
{
    for (int attempt = 0;; ++attempt)
    {
        const auto name = temporaryNameCandidate();
        SignalCleanup::arm (folder, name.c_str()); // before it exists, so no moment is left uncovered
        if (create (name))
        {
            temporaryName = name;
            return;
        }
        // Saved first, as disarming may change errno. Only a name already taken is worth another
        // try, up to 101 in all.
        const auto error = errno;
        SignalCleanup::disarm();
        if (error != EEXIST || attempt >= 100)
            throw RenderFailure::fromErrno (failure, error);
    }
}

bool OutputFile::linkUnnamedAs (const std::string& name)
{
    const auto self = "/proc/self/fd/" + std::to_string (fd);
    // The /proc entry is a symlink to the open file; without AT_SYMLINK_FOLLOW the link itself
    // would be the source. linkat does not replace an existing name but fails with EEXIST, which
    // commit relies on.
    return linkat (AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void OutputFile::commit()
{
    // Synced before it gets the name, so that a crash afterwards does not leave the name on
    // incomplete data.
    if (fsync (fd) != 0)
        throw RenderFailure::fromErrno ("write error on " + shown + ": sync failed");
    if (targetExists && owner != (uid_t) -1)
        (void) ! fchown (fd, owner, group); // only root may give a file away; others keep their own
    // Comes after fchown, because a change of owner can clear the set-user-ID and set-group-ID
    // bits that mode may carry.
    if (fchmod (fd, mode) != 0)
        throw RenderFailure::fromErrno ("cannot set the permissions of " + shown);

    if (temporaryName.empty())
    {
        // A new output takes the name directly; an existing one is replaced through a short-lived name.
        if (! targetExists && linkUnnamedAs (targetName))
        {
            committed = true;
            return;
        }
        // EEXIST means a file of that name appeared since the check; it is replaced like one that
        // was there from the start.
        if (! targetExists && errno != EEXIST)
            throw RenderFailure::fromErrno ("cannot move the result to " + shown);

        takeHiddenName ([this] (const std::string& name) { return linkUnnamedAs (name); },
                        "cannot move the result to " + shown);
    }

    // The rename swaps the name in one step, so others see the old file or the whole new one. If
    // it fails, committed is still false and the destructor removes the hidden name.
    if (renameat (folder, temporaryName.c_str(), folder, targetName.c_str()) != 0)
        throw RenderFailure::fromErrno ("cannot move the result to " + shown);
    committed = true;
    SignalCleanup::disarm();
}
