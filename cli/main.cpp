// targa: open, save and inspect TGA files through the Targa module.
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/Reporter.h"
#include "cli/files/CommandLine.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Process.h"

int main(int argc, char** argv) {
  using namespace tgacli;
#if defined(_WIN32)
  // argv holds the command line in the ANSI code page, which cannot hold
  // every name: it is read as typed (UTF-16), into UTF-8, with its wildcards
  // expanded as Windows tools expand them.
  std::vector<std::string> arguments = CommandArguments();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();
#endif
  // Before anything opens a file: descriptors 0 to 2 taken, the umask read.
  SettleProcess();
  // Before any thread starts: every thread holds the signals off, and one of
  // its own takes them.
  InstallInterruptHandler();
  InstallStandardStreams();
  Reporter report(Console::Get());
  CommandLine line;
  AddCommands(line);
  return FinishStandardOutput(line.Run(argc, argv, report));
}
