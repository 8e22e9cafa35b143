// A batch's inputs with -r: the folders among its names walked for the files
// of the kind it reads, each file with its path below the folder it was
// found under, which -o then mirrors.
#pragma once

#include <string>

#include "cli/Commands.h"
#include "cli/files/FolderWalk.h"

namespace tgacli {

class ModuleOnDemand;
class Reporter;

// Puts in place of every folder among `request`'s names the files the walk
// finds in it that the batch reads (for a batch that writes `format`, the
// other kind: TGA files by the module's extensions, or PNG files), and sets
// `request->mirrored` when there is an -o folder. Says each folder that
// could not be read (the walk goes on; `tally` counts them and what was left
// out). kExitUsage (said) for a file named whose path would leave the -o
// folder; kExitRefused (said) when the module cannot be loaded.
int ExpandFolders(Reporter& report, ModuleOnDemand& module, ConvertRequest* request, Format format,
                  WalkTally* tally);

// "left out: 3 other files, 1 link to a folder"; "" when nothing was.
std::string LeftOutText(const WalkTally& tally);

}  // namespace tgacli
