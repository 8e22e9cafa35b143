// Targets written where they are, never replaced: character and block
// devices, FIFOs, sockets (connected to) and standard output.
#pragma once

#include <functional>
#include <string>

namespace tgacli {

class Reporter;
struct Target;

// Writes `target` in place: `write` gets a descriptor to write from its start
// and prints its own failures. `seekable`: the writer positions the
// descriptor (the module does), so the bytes go through an unlinked
// temporary file first, copied when they are complete. Prints every other
// failure and sets `*exitCode`.
bool WriteInPlace(Reporter& report, const Target& target, bool seekable,
                  const std::function<bool(int fd)>& write, int* exitCode);

// Opens a target that is not standard output for writing: the device or FIFO
// the name was found to lead to at the check, or the socket there, connected
// to; -1 with `error` set.
int OpenInPlace(const Target& target, std::string* error);

}  // namespace tgacli
