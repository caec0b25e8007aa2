/*
 * Keeps one folder descriptor and file name in static storage, where a signal handler can find
 * them without allocating, and unlinks that file before the signal ends the program. arm() and
 * disarm() change this record only while the handled signals are blocked, and it has an effect
 * only once install() has set the handler.
 */
#include "SignalCleanup.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int cleanupSignals[] = { SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGSEGV, SIGBUS,  SIGFPE,
                                   SIGILL,  SIGABRT,   SIGTRAP, SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT };

volatile std::sig_atomic_t armed = 0;
int pendingFolder = -1;
char pendingName[64];

void removeAndRaise (int signalNumber)
{
    if (armed != 0)
        unlinkat (pendingFolder, pendingName, 0);
    armed = 0;

    // The signal is blocked while its handler runs, so the raised one stays pending and takes its
    // default action on return.
    signal (signalNumber, SIG_DFL);
    raise (signalNumber);
}

// Every handled signal blocked while the pending name changes, so a handler never sees half of it;
// returns the mask to restore.
sigset_t blockAll()
{
    sigset_t all, previous;
    sigemptyset (&all);
    for (const auto s : cleanupSignals)
        sigaddset (&all, s);
    sigprocmask (SIG_BLOCK, &all, &previous);
    return previous;
}

void restore (const sigset_t& mask) { sigprocmask (SIG_SETMASK, &mask, nullptr); }
} // namespace

namespace SignalCleanup
{
void install()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeAndRaise;
    sigemptyset (&action.sa_mask);
    for (const auto s : cleanupSignals)
        sigaddset (&action.sa_mask, s); // one removal at a time

    for (const auto s : cleanupSignals)
    {
        struct sigaction previous
        {
        };
        if (sigaction (s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction (s, &action, nullptr);
    }

    signal (SIGXFSZ, SIG_IGN);
}

// Only the descriptor's number is kept, so the caller must leave the folder open until disarm().
void arm (int folderDescriptor, const char* fileName)
{
    const auto mask = blockAll();
    pendingFolder = folderDescriptor;
    // Holds 63 characters at most; strncpy adds no terminator when it fills its limit, hence the
    // next line.
    std::strncpy (pendingName, fileName, sizeof (pendingName) - 1);
    pendingName[sizeof (pendingName) - 1] = '\0';
    armed = 1;
    restore (mask);
}

void disarm()
{
    const auto mask = blockAll();
    armed = 0;
    restore (mask);
}
} // namespace SignalCleanup
