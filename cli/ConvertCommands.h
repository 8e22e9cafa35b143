// One conversion: a TGA file through the module to PNG or TGA, or a PNG
// through it to TGA. The single-file commands and the batch share it.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "cli/ModuleAccess.h"
#include "cli/files/ReplaceFile.h"
#include "host/Module.h"

namespace tgacli {

// The format `job` writes to `target`, from --to (`to`) and the target's
// extension: open writes PNG, save one of the
// module's TGA extensions and convert either. --to names the target's
// format: it must agree with the extension, and it is what a device, FIFO,
// socket or standard output gets. Says why not and returns kExitUsage,
// else kExitOk.
int ChooseFormat(const tgahost::Module& module, Reporter& report, Job job, std::optional<Format> to,
                 const Target& target, Format* format);

// The extension a batch gives its outputs of `format`.
const char* ExtensionOf(Format format);

// Where a batch writes the output of `in`: STEM.png or STEM.tga in `outDir`,
// else beside the input.
std::string BatchOutputName(const std::string& outDir, const std::string& in, Format format);

// Reads `in` (a TGA file through the module, or a PNG; convert tells them by
// their first bytes) and writes `target` in `format`. Refuses (kExitUsage) an
// output that is the input itself, but for TGA to TGA, which has read the
// whole input first. Says what failed; with -v, what it wrote.
int ConvertOne(const Options& options, Reporter& report, tgahost::Module& module, Job job,
               const std::string& in, const Target& target, Format format, const SaveOptions& save,
               AlphaMode alpha, const JobProgress& progress);

// The batch: every input to a file named by its stem in `request.outDir`
// (else beside it), on worker threads, one progress line and a summary.
int RunBatch(const Options& options, Reporter& report, tgahost::Module& module,
             const ConvertRequest& request, Format format);

}  // namespace tgacli
