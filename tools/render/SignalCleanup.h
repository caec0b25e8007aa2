#pragma once

// Removes a named temporary file when a signal ends the program: every signal whose default action
// ends it (a crash included), except SIGKILL and SIGSTOP, which nothing can catch. The handler makes
// async-signal-safe calls only: the name is kept beforehand as a folder descriptor and a short file
// name, and after the removal the signal is raised again with its default action, so the caller still
// sees how the program ended. An unnamed temporary file needs none of this; the kernel drops it.
namespace SignalCleanup
{
// Once, at start-up. A signal ignored at start (a background job's SIGINT) stays ignored; a write past
// the file-size limit fails with EFBIG and is reported instead of killing the program.
void install();

// The file that a signal should remove until disarm() (one at a time).
void arm (int folderDescriptor, const char* fileName);
void disarm();
} // namespace SignalCleanup
