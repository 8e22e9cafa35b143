// What open, save and convert write, and where: the form of the names (IN
// OUT, or a batch's inputs), the format of the output from --to and its
// name, and the names of a batch's outputs.
#pragma once

#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/files/Output.h"

namespace tgacli {

class ModuleOnDemand;
class Reporter;

const char* JobName(Job job);
// "PNG", "TGA".
const char* FormatName(Format format);
// The extension a batch gives its outputs of `format`.
const char* ExtensionOf(Format format);

// Where a batch writes the output of `in`: STEM.png or STEM.tga in `outDir`,
// else beside the input.
std::string BatchOutputName(const std::string& outDir, const std::string& in, Format format);
// Where a batch writes the output of its input `i`: as above, or with -r and
// -o at the input's path mirrored below the folder.
std::string BatchOutputName(const ConvertRequest& request, size_t i, Format format);

// The kind of picture a file that is there already is, by its name or its
// first bytes: a PNG by its extension or its signature, a TGA file by one of
// the extensions the module reads or a header of TGA's types and a size;
// none for anything else. The module's extensions are asked only when its
// name and bytes do not tell (kExitRefused, said, when it cannot be loaded).
int PictureKind(const std::string& name, ModuleOnDemand& module, std::optional<Format>* kind);

// Whether the names are a batch's inputs, into `*batch`. Two names are IN
// OUT, unless the second is a picture already there (a TGA or a PNG file, by
// its name or its first bytes): two such names may be a glob's, and are all
// inputs, as one name or three would be. Where that batch would write the
// second over itself (open over a PNG, save over a TGA file, convert --to
// png over a PNG) or convert has no --to, they are refused (kExitUsage,
// said: --output-file names an output to replace). The module's extensions
// are asked only where they decide; kExitRefused (said) when it cannot be
// loaded then.
int DecideBatch(const ConvertRequest& request, ModuleOnDemand& module, Reporter& report,
                bool* batch);

// The format `job` writes to `target`, from --to and the target's extension:
// open writes PNG, save one of the module's TGA extensions and convert
// either. --to names the target's format: it must agree with the extension,
// and it is what a device, FIFO, socket or standard output gets. kExitUsage
// (said) when they do not fit; the module is loaded only where its
// extensions decide (kExitRefused, said, when it cannot be).
int ChooseFormat(ModuleOnDemand& module, Reporter& report, Job job, std::optional<Format> to,
                 const Target& target, Format* format);

// What a batch writes: open PNG files, save TGA files, convert what --to
// says; kExitUsage (said) without --to for convert.
int BatchFormat(Reporter& report, const ConvertRequest& request, Format* format);

}  // namespace tgacli
