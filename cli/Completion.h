// The bash completion of targa, written from the program's own tables: its
// commands and their options (CLI11's), the values an option takes (the
// choices its help names), check's problem identifiers, and the extensions of
// the files each command reads (the module's). So it cannot drift from the
// program: the build writes it by running `targa --bash-completion`.
#pragma once

#include <string>
#include <vector>

namespace tgacli {

class CommandLine;

// The script: a function that completes the words of a targa command line,
// and the `complete` line that gives it to bash. `tgaExtensions` are the
// extensions of TGA files (the module's); PNG's is known.
std::string BashCompletion(const CommandLine& line, const std::vector<std::string>& tgaExtensions);

}  // namespace tgacli
