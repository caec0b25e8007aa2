#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Where a render is written: a temporary file beside the output, given the output's name only once it
// is complete, so a failed or killed render leaves nothing behind and never a complete-looking file.
// Where the file system allows it the file has no name at all until then (O_TMPFILE), so even SIGKILL
// leaves nothing; elsewhere it is a short hidden name that SignalCleanup removes.
//
// Before anything is written it checks the output: never one of the protected files (the input, the
// state) by any path or link; a symlink is followed and its target replaced; an existing output must
// be a writable regular file, whose permission bits the new file keeps.
class OutputFile
{
public:
    enum class Naming
    {
        unnamedWherePossible,
        hiddenName // what file systems without O_TMPFILE get
    };

    OutputFile (const juce::File& requested,
                const std::vector<juce::File>& protectedFiles,
                Naming naming = Naming::unnamedWherePossible);
    ~OutputFile();

    int descriptor() const { return fd; }

    // Gives the finished file the output's name, replacing what was there in one step.
    void commit();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

private:
    void resolveTarget();
    void checkTarget (const std::vector<juce::File>& protectedFiles);
    void open (Naming naming);
    bool linkUnnamedAs (const std::string& name);
    // Gives the file a short hidden name through create (false with errno on failure), covered by
    // SignalCleanup from before it exists; a name already taken is tried again with another.
    void takeHiddenName (const std::function<bool (const std::string&)>& create, const juce::String& failure);

    juce::String shown;     // the output as the user named it, for messages
    std::string targetPath; // the file to replace, symlinks followed
    std::string folderPath; // its folder
    std::string targetName; // its name in that folder
    int folder = -1, fd = -1;
    std::string temporaryName; // empty while the file has no name
    bool targetExists = false, committed = false;
    mode_t mode = 0644;
    uid_t owner = (uid_t) -1;
    gid_t group = (gid_t) -1;
};
