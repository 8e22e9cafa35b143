// Publishing a complete temporary file at its target: over the file
// identified at the check, only while the name still leads to it; where
// there was none, without replacing what may have appeared meanwhile; then
// the folder flushed, so that the new name reaches the disk.
#pragma once

#include <string>

namespace tgacli {

class Reporter;
struct Target;
class TemporaryFile;

enum class Publication {
  Done,
  Appeared,  // a file appeared at the name: it is kept, nothing is published
  Changed,   // the name no longer leads where it did: nothing is replaced
  Failed,
};

// Publishes the named, closed `temp` at `target`. `why` says what changed or
// what failed; `report`, a temporary name that stays beside a published file.
Publication Publish(Reporter& report, const Target& target, TemporaryFile& temp, std::string* why);

// The system's part of Publish, with the registrations held: the rename
// itself, once the name was seen to lead where it did (Linux in Publish.cpp,
// Windows in WindowsFiles.cpp).
Publication PublishAt(Reporter& report, const Target& target, TemporaryFile& temp,
                      std::string* why);

// Flushes the target's folder to disk, with the name just published in it.
bool FlushFolder(const Target& target, std::string* error);

}  // namespace tgacli
