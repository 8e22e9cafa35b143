// What the command settles about its process before anything else runs:
// descriptors 0 to 2 taken, whatever it was started with, and the umask read.
#pragma once

#include <sys/types.h>

namespace tgacli {

// Call first in main, before any thread starts. A standard descriptor the
// command was started without (closed: `>&-`) is opened on the null device,
// so that no file the command opens takes its number (a picture written into
// descriptor 1, a message into a picture); the null device is opened the
// wrong way round (standard output for reading, standard input for
// writing), so that every use of one fails as it would have, and the command
// says so: "standard output: Bad file descriptor". On Windows the same for
// the standard handles. Also reads the umask, once.
void SettleProcess();

// The standard descriptors the command was started without.
bool StandardInputClosed();
bool StandardOutputClosed();

// The umask the command was started with. Read without changing it where
// the system tells (/proc/self/status); else by setting it and back, which
// SettleProcess does before any thread could create a file meanwhile.
mode_t ProcessUmask();

}  // namespace tgacli
