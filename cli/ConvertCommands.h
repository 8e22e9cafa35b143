// One conversion: a TGA file through the module to PNG or TGA, or a PNG
// through it to TGA. The two-name form and the batch share it.
#pragma once

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ModuleAccess.h"
#include "cli/files/FolderWalk.h"
#include "cli/files/Output.h"
#include "host/Module.h"

namespace tgacli {

class Reporter;

// Reads `in` (a TGA file through the module, or a PNG; convert tells them by
// their first bytes) and writes `target` in `format`. Refuses (kExitUsage) an
// output that is the input itself, but for TGA to TGA, which has read the
// whole input first. Says what failed; with -v, what it wrote.
int ConvertOne(const Options& options, Reporter& report, tgahost::Module& module, Job job,
               const std::string& in, const Target& target, Format format, const SaveOptions& save,
               AlphaMode alpha, const JobProgress& progress);

// The batch: every input to a file named by its stem in `request.outDir`
// (else beside it; with -r at its path below the folder) in `format`, on
// worker threads, one progress line and a summary, which says what a walk of
// folders (`walked`) left out and could not read, and the outputs kept (-n)
// at the check (`keptAtCheck`). `targets`: each input's
// output as identified at the batch's check (one that could not be
// identified is default; its job is refused with why).
int RunBatch(const Options& options, Reporter& report, tgahost::Module& module,
             const ConvertRequest& request, Format format, const std::vector<Target>& targets,
             const WalkTally& walked = {}, size_t keptAtCheck = 0);

// The end of a batch whose every output was there and is kept (-n): its
// summary, with what the walk (`walked`) left out and could not read.
int SummarizeAllKept(const Options& options, Reporter& report, size_t kept,
                     const WalkTally& walked);

}  // namespace tgacli
