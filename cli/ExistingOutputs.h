// Outputs that are there already: -y replaces them, -n keeps them, a person
// at the terminal is asked, and anyone else is refused.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/files/Output.h"

namespace tgacli {

class Reporter;

// The identity of the file an input name reads (links followed by the
// command's rule); unknown when it cannot be looked at. Nothing is opened: a
// FIFO would block.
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

// The two-name form: whether `target`, the output of `in`, may be written.
// An existing file is replaced only when the user says so (MayReplace); the
// input itself is the input's business (a re-encode in place, or refused).
// Write: go on; Skip (said) and Stop: end with `*exitCode`.
Verdict MayWriteOutputOf(const Options& options, Reporter& report, const std::string& in,
                         const Target& target, int* exitCode);

// A batch's inputs less those whose outputs exist and are kept (-n), with
// their outputs as identified here, at the batch's check (`targets`, one for
// each input left; one that could not be identified is default, for the plan
// to refuse with its reason). Two inputs for one output are refused first,
// before anything is said of outputs that exist. For Stop (said),
// `*exitCode` says how the command ends. An output that is an input (its
// own, or another job's) is the batch's to allow or refuse.
Verdict SettleBatchOutputs(const Options& options, Reporter& report, ConvertRequest* request,
                           Format format, std::vector<Target>* targets, int* exitCode);

// Refuses (kExitUsage, saying which, and when they lie in other folders what
// -r does about it) two inputs of a batch whose outputs, as identified
// (`targets`, one for each of the request's files; those not identified are
// passed over), are the same file; else kExitOk.
int RefuseSharedOutputs(Reporter& report, const ConvertRequest& request,
                        const std::vector<Target>& targets);

// What becomes of an output when a file appears at its name while its
// picture is written, where there was none at the check (the write keeps it
// in any case): -n says it was kept (kExitOk), -y says the target changed (a
// file it never saw is not replaced), and without either the command refuses
// as it would have, had the file been there at the check (`source`: the
// input, for the message; "" in a batch).
int WhenItAppears(const Options& options, Reporter& report, const Target& target,
                  const std::string& source);

}  // namespace tgacli
