// Outputs that are there already: -y replaces them, -n keeps them, a person
// at the terminal is asked, and anyone else is refused.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/files/ReplaceFile.h"

namespace tgacli {

class Reporter;

// The identity of the file an input name reads (links followed); unknown
// when it cannot be looked at. Nothing is opened: a FIFO would block.
FileId IdentityOfName(const std::string& name);

// A file that is there already and that an output would replace.
struct ExistingOutput {
  std::string name;
  bool readOnly = false;
};
ExistingOutput AsExisting(const Target& target);

// What becomes of the outputs that would replace existing files.
enum class Verdict {
  Write,  // replace them (-y, or a yes)
  Skip,   // keep them and write the rest (-n)
  Stop,   // write nothing
};

// The verdict on outputs that would replace `existing` (with the picture of
// `source`, for the two-name form; "" for a batch): -y replaces them, -n
// keeps them, a person at the terminal is asked (unless standard input is
// the picture), and without a person the command refuses. Says what it
// decides; for Stop, `*exitCode` says how the command ends.
Verdict MayReplace(const Options& options, Reporter& report,
                   const std::vector<ExistingOutput>& existing, const std::string& source,
                   int* exitCode);

// A batch's inputs less those whose outputs exist and are kept (-n); for
// Stop (said), `*exitCode` says how the command ends. An output that is an
// input (its own, or another job's) is the batch's to allow or refuse.
Verdict SettleBatchOutputs(const Options& options, Reporter& report, ConvertRequest* request,
                           Format format, int* exitCode);

}  // namespace tgacli
