// Where the command's output goes, and writing it there whole or not at all.
//
// A regular file (or a name that does not exist yet) is written into a
// temporary file in its folder and published at its name only when complete
// (cli/files/Publish.h): over the file identified at the check, with its
// permission bits and, where the process may set them, its owner and group;
// where there was none, never over a file that appeared meanwhile. A symbolic
// link is followed (cli/files/Target.h): the file it points to is replaced and
// the link stays. Devices, FIFOs and sockets are written where they are, and
// "-" is standard output (cli/files/InPlace.h).
#pragma once

#include <functional>

#include "cli/files/Target.h"
#include "cli/files/Temporary.h"

namespace tgacli {

class Reporter;

// Writes `target`: `write` gets a descriptor to write from its start and
// prints its own failures. `seekable`: the writer positions the descriptor
// (the module does), so a target that is not a regular file gets the bytes
// through an unlinked temporary file, copied when they are complete. Prints
// every other failure with its reason (creating, flushing, closing,
// publishing) through `report` and sets `*exitCode`; the target is left as it was. False when
// nothing was written: then `*exitCode` is what the command exits with (also
// kExitOk, when a file that appeared at the name meanwhile was kept, which
// target.kept() then says).
bool WriteOutput(Reporter& report, const Target& target, bool seekable,
                 const std::function<bool(int fd)>& write, int* exitCode);

// "targa: NAME: not replaced: the target changed while it was written
// (WHY)": the exit code, kExitRefused.
int SayTargetChanged(Reporter& report, const Target& target, const std::string& why);

}  // namespace tgacli
