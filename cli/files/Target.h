// The command's output as identified at the check, and its inputs by name.
//
// A name is followed link by link by the command itself, under the rule the
// kernel applies with fs.protected_symlinks (whatever the system's setting):
// a link in a sticky folder that anyone may write to is followed only when
// its owner is the caller or the folder's owner; any other is refused, named.
// The target is then held: its folder as an open descriptor, the name in it,
// the file there (if any) as a descriptor of its own, and that file's device
// and inode. What is done later is done to what was identified: the
// temporary file is made in that folder, the replacement takes that file's
// owner and mode, and just before publishing the name is looked at again; if
// it no longer leads to the same folder and file, nothing is replaced.
// On Windows links are not followed (a link is replaced like a file), and a
// target is held by its name, its volume serial and its file index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

class Reporter;
struct Target;

// What a target holds from the check until its file is published: its folder
// and the file in it (Linux), released and taken again around a batch's wait.
struct HeldTarget {
  HeldTarget() = default;
  ~HeldTarget();
  HeldTarget(const HeldTarget&) = delete;
  HeldTarget& operator=(const HeldTarget&) = delete;
  void Release();

  // When a file was made and what kind it is: a batch lets go of what it
  // holds, so a file removed meanwhile may leave its inode number to a new one.
  struct Birth {
    uint32_t type = 0;  // S_IFMT bits
    bool timeKnown = false;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
  };
  int folder = -1;    // the folder, open as a path (O_PATH)
  FileId folderId;    // its identity
  Birth folderBirth;  // and when it was made
  std::string leaf;   // the name in it
  int file = -1;      // the file there, open as a path; -1 when there is none
  Birth fileBirth;    // its kind, and when it was made
  bool kept = false;  // a file that appeared at the name meanwhile was kept (-n)
};

struct Target {
  std::string name;             // as given, for messages
  bool standardOutput = false;  // "-"
  bool inPlace = false;         // a device, FIFO or socket: written where it is
  bool exists = false;          // a regular file that is there already
  std::string path;             // what is written or replaced, links followed
  FileId id;                    // of that file, when there is one
  // What the command does when a file appears at the name while the output
  // is written, where there was none at the check: says so (through the
  // write's reporter) and returns the exit code, kExitOk when the file is
  // kept. Unset: the target changed.
  std::function<int(Reporter&, const Target&)> appeared;
  std::shared_ptr<HeldTarget> held;
  // Set when ResolveTarget refuses the name itself (a folder; on Windows a
  // serial port or a printer by name): a usage error.
  bool refusedByName = false;
  // True when the output was not written because a file that appeared at the
  // name meanwhile was kept.
  bool kept() const { return held && held->kept; }
};

// "-": standard output, unless the command was started without it.
bool StandardOutputTarget(Target* target, std::string* error);
// What the output name `name` stands for, identified and held; false with
// `error` set when it cannot be written at all (a folder, a loop of links, a
// link the rule refuses, standard output closed).
bool ResolveTarget(const std::string& name, Target* target, std::string* error);
// The same for two targets that name the same file: the identity of the
// folder and the name in it (Windows: the path, lexically normal).
std::string TargetKey(const Target& target);
// Closes what `target` holds; the write holds it again, and finds whether it
// is still what was identified. A batch identifies all its targets before any
// work but holds each only while its job writes it.
void ReleaseTarget(const Target& target);

enum class TargetNow {
  Same,      // the name leads to what was identified
  Changed,   // to another file, or another folder, or the file is gone
  Appeared,  // a file is there where there was none
  Failed,    // it could not be looked at
};
// Holds `target` again where it was released, and looks at its name again:
// whether it still leads where it did at the check. `why` says how it
// changed, or why it could not be looked at.
TargetNow HoldAgain(const Target& target, std::string* why);
TargetNow LookAgain(const Target& target, std::string* why);

// Gives the new file on `fd` the identified file's permission bits, and its
// owner and group where the process may set them (set-id bits only where both
// are kept), read from the descriptor held since the check, never by name; a
// new target gets what the umask gives. False with `error` set.
bool GiveOwnerAndMode(const Target& target, int fd, std::string* error);

// Opens the input `name` with `flags` (O_RDONLY and the like), links
// followed under the rule; -1 with `error` set ("cannot open the file: ...",
// or why a link is refused). A socket, which cannot be opened, comes back as
// a descriptor that only tells what it is (O_PATH).
int OpenByName(const std::string& name, int flags, std::string* error);
// The identity of the file `name` leads to (links followed under the rule),
// without opening it; unknown when it cannot be looked at.
FileId IdentifyByName(const std::string& name);
// Makes the folder `name` and those above it that are missing, links on the
// way followed under the rule. False with errno set, or with `refused` saying
// why a link is not followed.
bool MakeOutputFolders(const std::string& name, std::string* refused);

}  // namespace tgacli
