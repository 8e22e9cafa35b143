// Where the command's output goes, and writing it there whole or not at all.
//
// A regular file (or a name that does not exist yet) is written into a
// temporary file in its folder and renamed over it only when complete; the
// replacement keeps the old file's permission bits, and its owner and group
// where the process may set them. A symbolic link is followed: the file it
// points to is replaced and the link stays. Devices, FIFOs and sockets are
// written where they are, and "-" is standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tgacli {

// A file's identity: two names with the same one are the same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;
};
bool SameFile(const FileId& a, const FileId& b);
// The identity of an open file; `known` is false when the system cannot say.
FileId IdentifyOpenFile(int fd);

struct Target {
  std::string name;             // as given, for messages
  bool standardOutput = false;  // "-"
  bool inPlace = false;         // a device, FIFO or socket: written where it is
  bool exists = false;          // a regular file that is there already
  std::string path;             // what is written or replaced, links followed
  FileId id;                    // when it exists
};

// What the output name `name` stands for; false with `error` set when it
// cannot be written at all (a folder, a loop of links).
bool ResolveTarget(const std::string& name, Target* target, std::string* error);

// Writes `target`: `write` gets a descriptor to write from its start and
// prints its own failures. `seekable`: the writer positions the descriptor
// (the module does), so a target that is not a regular file gets the bytes
// through an unlinked temporary file, copied when they are complete. Prints
// every other failure with its reason (creating, flushing, closing,
// renaming) and sets `*exitCode`; the target is left as it was.
bool WriteOutput(const Target& target, bool seekable, const std::function<bool(int fd)>& write,
                 int* exitCode);

// An unlinked temporary file open for reading and writing (removed when it is
// closed, or when the process ends), in TemporaryFolder(); -1 with `error`
// set on failure. A seekable writer's output for a target written in place
// goes through one, and so does a TGA file from standard input.
int AnonymousTemporaryFile(std::string* error);
// Where those files go: $TMPDIR, else /tmp (on Windows the system's
// temporary folder).
std::string TemporaryFolder();

}  // namespace tgacli
