// The renderer's output file in both of its forms: unnamed until complete (O_TMPFILE), and the
// hidden name that file systems without O_TMPFILE get, which a signal handler has to remove.
#include "render/OutputFile.h"
#include "render/RenderFailure.h"
#include "render/SignalCleanup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Naming = OutputFile::Naming;

struct NamingCase
{
    const char* name;
    Naming naming;
};

// GoogleTest finds PrintTo through the argument's namespace, so a failure shows the case's name
// instead of the struct's raw bytes.
void PrintTo (const NamingCase& c, std::ostream* os) { *os << c.name; }

class OutputFileTest : public ::testing::TestWithParam<NamingCase>
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused path; the folder exists once createDirectory
        // succeeds. A fresh folder per test means hiddenFiles() counts that test's leftovers
        // alone.
        folder = juce::File::createTempFile ("gnarlbox-output");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The pattern matches names that start with a dot. An unnamed file has no directory entry and
    // therefore counts as 0.
    int hiddenFiles() const { return folder.getNumberOfChildFiles (juce::File::findFiles, ".*"); }

    static void writeAll (const OutputFile& out, const std::string& text)
    {
        ASSERT_EQ (write (out.descriptor(), text.data(), text.size()), (ssize_t) text.size());
    }

    juce::File folder;
};
} // namespace

TEST_P (OutputFileTest, GetsItsNameOnlyWhenCommitted)
{
    const auto target = folder.getChildFile ("take.wav");
    target.replaceWithText ("old");
    // 0640 is set explicitly so that the check after the commit can tell the old file's
    // permissions from the mode a new file would get.
    chmod (target.getFullPathName().toRawUTF8(), 0640);
    {
        OutputFile out (target, {}, GetParam().naming);
        writeAll (out, "new take");
        EXPECT_EQ (target.loadFileAsString(), "old") << "nothing replaced before the commit";
        EXPECT_EQ (hiddenFiles(), GetParam().naming == Naming::hiddenName ? 1 : 0);
        out.commit();
    }
    EXPECT_EQ (target.loadFileAsString(), "new take");
    struct stat info
    {
    };
    ASSERT_EQ (stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_EQ (hiddenFiles(), 0);
}

TEST_P (OutputFileTest, LeavesNothingWhenAbandoned)
{
    const auto target = folder.getChildFile ("take.wav");
    // The first pass has no target, the second has one: an abandoned file must neither create the
    // target nor touch its old contents. Leaving the inner scope without commit() is what abandons
    // it.
    for (const auto exists : { false, true })
    {
        if (exists)
            target.replaceWithText ("old");
        {
            OutputFile out (target, {}, GetParam().naming);
            writeAll (out, "half a take");
        }
        EXPECT_EQ (target.existsAsFile(), exists);
        if (exists)
        {
            EXPECT_EQ (target.loadFileAsString(), "old");
        }
        EXPECT_EQ (hiddenFiles(), 0);
    }
}

TEST_P (OutputFileTest, RefusesTheFilesItProtects)
{
    const auto input = folder.getChildFile ("di.wav");
    input.replaceWithText ("the only take");
    // A hard link gives the same file a second path. Comparing path strings would miss it, so the
    // constructor has to recognise the file itself.
    ASSERT_EQ (
        link (input.getFullPathName().toRawUTF8(), folder.getChildFile ("same.wav").getFullPathName().toRawUTF8()), 0);
    EXPECT_THROW (OutputFile (folder.getChildFile ("same.wav"), { input }, GetParam().naming), RenderFailure);
    EXPECT_EQ (input.loadFileAsString(), "the only take");
    EXPECT_EQ (hiddenFiles(), 0);
}

INSTANTIATE_TEST_SUITE_P (Namings,
                          OutputFileTest,
                          ::testing::Values (NamingCase { "Unnamed", Naming::unnamedWherePossible },
                                             NamingCase { "HiddenName", Naming::hiddenName }),
                          [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

// A signal that ends the program removes the hidden file: a child inherits the prepared file,
// installs the handlers (system calls only, safe after fork) and is stopped by the signal.
TEST_F (OutputFileTest, SignalsRemoveTheHiddenName)
{
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGSEGV, SIGABRT })
    {
        SCOPED_TRACE ("signal " + std::to_string (signalNumber));
        OutputFile out (folder.getChildFile ("take.wav"), {}, Naming::hiddenName);
        writeAll (out, "half a take");
        ASSERT_EQ (hiddenFiles(), 1);

        const auto pid = fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            // Signal dispositions are inherited across fork, so an ignored signal or a handler
            // from the test runner is cleared before install() runs.
            signal (signalNumber, SIG_DFL);
            SignalCleanup::install();
            raise (signalNumber);
            _exit (99); // not reached
        }
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // The child has to die from the same signal, so the handler must let it through after the
        // cleanup; a normal exit, such as the one with 99, fails here.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
        // The parent's out is still alive here, so its destructor cannot be what removed the file.
        EXPECT_EQ (hiddenFiles(), 0) << "the hidden file was left";
    }
}
