// The command line: the options every command takes, the options of open,
// save and convert, the help text (with no parser internals in it) and the
// errors, each naming what was wrong.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/Commands.h"

namespace tgacli {

// The options before or after the command: --module, --no-progress, -q, -v,
// --version and --help.
void AddGlobalOptions(CLI::App& app, Options& options);

// A command with its usage line and its examples for `targa COMMAND --help`.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::string& usage, const std::string& examples);

// The files and the options of open, save or convert, into `request`.
void AddConversionOptions(CLI::App* command, ConvertRequest& request, Options& options);

// Parses the arguments and runs the chosen command's callback, which sets
// `exitCode`; returns the exit code (2 for a usage error, named plainly).
class Reporter;
int ParseAndRun(CLI::App& app, Reporter& report, int argc, char** argv, const int& exitCode);

}  // namespace tgacli
