// The command's inputs: a file by name, or "-" for standard input. The
// module reads a TGA file with seeks, so a TGA file from standard input is
// first copied into an unlinked temporary file; a PNG is read as it streams.
#pragma once

#include <cstdint>
#include <string>

#include "cli/files/Target.h"
#include "cli/files/Temporary.h"
#include "format/Layout.h"
#include "host/FileAccess.h"

namespace tgacli {

enum class SourceFormat { Tga, Png, Either };

struct SourceFile {
  SourceFile() = default;
  ~SourceFile() { Close(); }
  // Done with it: Windows replaces no file that is open.
  void Close();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::string name;  // as given, for messages
  int fd = -1;
  bool isPng = false;
  // Standard input: the PNG signature has been read from it already.
  bool signatureRead = false;
  FileId id;                 // of the file read, for standard input too
  std::string path;          // a name that reads the same bytes again (the name, or the copy)
  tgahost::FileState state;  // as it was opened
  // False when the file was written, cut or replaced since it was opened.
  bool Unchanged() const;
};

// The most standard input may hold for a TGA file: what the module's 32-bit
// file offsets reach.
inline constexpr uint64_t kLargestStandardInput = tgaformat::kLargestFileBytes;

// Opens `name`. `kind` Either: the PNG signature makes a PNG and anything
// else is read as TGA, for a named file (whose first bytes, where they cannot
// be read, leave it to its name: a PNG extension) and standard input alike. A
// FIFO or a socket by name is refused at once, never waited on.
bool OpenInput(const std::string& name, SourceFormat kind, SourceFile* in, std::string* error);

}  // namespace tgacli
