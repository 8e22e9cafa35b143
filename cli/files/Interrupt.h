// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1 and SIGUSR2 (on Windows:
// Ctrl-C, Ctrl-Break and closing the console). Whatever the command is doing
// when one comes, the temporary files it is writing are removed and it exits
// at once, with 128 + the signal's number and a message that names the
// signal. SIGXFSZ is ignored: a write past the file-size limit fails with
// EFBIG and says so, as any failed write does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tgacli {

// Starts watching for the signals. Call it before any other thread starts:
// the signals are held off in every thread and taken by a thread of their
// own (POSIX), or by the console's handler thread (Windows). Where that
// thread cannot be made, the signals keep the system's default actions.
void InstallInterruptHandler();
// True once a signal came (the module's abort question answers yes).
bool Interrupted();

// The temporary files being written, each with the target it is for: `name`
// in the folder open on `folder` (Windows: -1, and `shown` is the path), or
// none ("") for a file without a name, which nothing need remove; `shown` is
// its path for messages. Creating a temporary file and registering it,
// naming it, and publishing it and forgetting it, run inside
// WithTemporaries, so that a signal never finds one half done.
int RegisterTemporary(int folder, const std::string& name, const std::string& shown,
                      const std::string& target);
void NameTemporary(int token, const std::string& name, const std::string& shown);
void ForgetTemporary(int token);
void WithTemporaries(const std::function<void()>& step);

// A batch of `total` files (0: none): a signal's message then accounts for
// every one, "9 of 64 written; 55 not written".
void CountFiles(size_t total);
// A target is complete (called inside WithTemporaries, with its rename).
void NoteWritten();

}  // namespace tgacli
