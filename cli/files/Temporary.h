// Temporary files: the one a target is written into, in the target's folder,
// and the unlinked ones a TGA file from standard input, or for a target
// written in place, goes through. Every temporary file a target is written
// into is registered while it exists, named or not, so that a signal removes
// it and names the target it leaves as it was.
#pragma once

#include <string>

namespace tgacli {

class Reporter;
struct Target;

// The file a target is written into until it is published: in the target's
// folder (held since the check), without a name where the system and the file
// system have such files (O_TMPFILE), else under a temporary name from the
// start (".targa-" and 12 hex digits, made with O_EXCL | O_NOFOLLOW). Until
// Published(), the destructor removes it.
class TemporaryFile {
 public:
  // `report` says what cannot be removed.
  TemporaryFile(const Target& target, Reporter& report) : target_(target), report_(report) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // False with `error` set ("cannot create a file in FOLDER: ...").
  bool Create(std::string* error);
  int fd() const { return fd_; }
  // Flushes it to disk; false with `error` set.
  bool Flush(std::string* error);
  // Gives a file without a name its temporary name, just before it is
  // published; does nothing to a named one.
  bool GiveName(std::string* error);
  // Closes the descriptor; a deferred write error (a network file system)
  // fails it.
  bool Close(std::string* error);
  // The temporary name in the target's folder ("" while it has none).
  const std::string& name() const { return name_; }
  // It is the target now: nothing is left to remove.
  void Published();
  // Removes it (closing it first); a named one that cannot be removed is
  // named in a message, with why it stays.
  void Discard();

 private:
  const Target& target_;
  Reporter& report_;
  int fd_ = -1;
  std::string name_;
  int token_ = -1;  // its registration
};

// An unlinked temporary file open for reading and writing (removed when it is
// closed, or when the process ends), in TemporaryFolder(); -1 with `error`
// set on failure. A seekable writer's output for a target written in place
// goes through one, and so does a TGA file from standard input.
int AnonymousTemporaryFile(std::string* error);
// Where those files go: $TMPDIR, else /tmp (on Windows the system's
// temporary folder).
std::string TemporaryFolder();

// A name for a temporary file: ".targa-" and 12 hex digits.
std::string TemporaryName();

}  // namespace tgacli
