// The files info and check read: a name, or "-" for standard input, which is
// read where it is when it is a regular file read from its start, and
// otherwise copied first into an unlinked temporary file (the module reads
// with seeks).
#pragma once

#include <string>
#include <vector>

#include "cli/files/SourceFile.h"
#include "inspect/FileFacts.h"

namespace tgacli {

class InspectedFile {
 public:
  // False, with `error` and kind(), when `name` cannot be opened or is no
  // regular file.
  bool Open(const std::string& name, std::string* error);
  InputKind kind() const { return file_.kind(); }
  FileReader& reader() { return file_.reader(); }
  int descriptor() const { return file_.descriptor(); }

 private:
  SourceFile copy_;  // standard input, copied
  InputFile file_;
};

// A usage error in the files given to info or check ("-" twice, or standard
// input at a terminal); "" when there is none.
std::string InspectedFilesProblem(const std::vector<std::string>& files);

}  // namespace tgacli
