// The commands of targa and their options, registered on a CommandLine.
#pragma once

namespace tgacli {

class CommandLine;

// Adds every command, in the order the help lists them.
void AddCommands(CommandLine& line);

}  // namespace tgacli
