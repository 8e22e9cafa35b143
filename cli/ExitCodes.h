// The command's exit codes: the one table, which docs/targa.md shows.
#pragma once

namespace tgacli {

// Done; also an existing file kept with -n, and one kept that appeared at
// the name while its picture was written.
constexpr int kExitOk = 0;
// A file was refused, or could not be read or written: the message names it
// and says why. Also: a file of a batch failed, or a folder -r walks could
// not be read; check found an error; standard output or standard input is
// closed or cannot be written; the target changed while its picture was
// written (it is not replaced); a "no" to the question (not replaced).
constexpr int kExitRefused = 1;
// Usage: a wrong name, flag or value; an output that is the input; two
// names whose second is a picture the batch they make would write over (or
// convert without --to); a path -r -o would take out of its folder; an
// existing output (or one that appeared meanwhile) without -y or -n and
// without a person to ask; --dialog where no dialog can be shown; on
// Windows an output that names a serial port or a printer.
constexpr int kExitUsage = 2;
// The check could not be done: this machine's limits (memory, an
// address-space limit) stopped the module's open of a file info reports on.
// The file itself is not judged.
constexpr int kExitNotChecked = 3;
// Cancelled: the dialog, Ctrl-C. (A "no" to the question is an answer, 1.)
constexpr int kExitCancelled = 130;
// Stopped by a signal: 128 plus its number.
constexpr int kExitSignalBase = 128;

}  // namespace tgacli
