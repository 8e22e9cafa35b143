// The command line through CLI11: the global options, each command with its
// options and the function that runs it, help without parser vocabulary, and
// every error of the parse, caught by its type and worded through the
// reporter with the names it echoes escaped.
//
// A new command: line.AddCommand({name, description, usage, examples}, run),
// with its options added to the CLI::App it returns through the helpers
// below (each value checked and mapped once, its refusal in the command's
// own words); `run` gets the reporter once the whole line has parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"

namespace tgacli {

class Reporter;

// What a command's files are, for the shell's completion of their names.
enum class FileKinds { None, Tga, Png, Either };

struct CommandDescription {
  std::string name;
  std::string description;
  std::string usage;     // the usage lines of `targa NAME --help` ("": CLI11's own)
  std::string examples;  // shown under "Examples:"
  FileKinds files = FileKinds::None;
};

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // What the global options set; the commands read it when they run.
  Options& options() { return options_; }

  CLI::App* AddCommand(const CommandDescription& command, std::function<int(Reporter&)> run);

  // The tables the parse reads, for the shell's completion and the tests of
  // the manual page: the program and its commands, with their options.
  const CLI::App& app() const { return app_; }
  FileKinds FilesOf(const CLI::App* command) const;

  // The helpers that add an option and its check. What a check refuses is
  // said as "--depth: must be 16, 24 or 32, not '8'".
  //
  // Files (positional); `missing` says what to give when there are none.
  CLI::Option* AddFiles(CLI::App* command, const std::string& name, std::vector<std::string>& files,
                        const std::string& help, const std::string& missing);
  // A flag, which takes no value ("--json=1" is refused, not guessed at).
  CLI::Option* AddFlag(CLI::App* command, const std::string& names, const std::string& help,
                       std::function<void()> set);
  CLI::Option* AddFlag(CLI::App* command, const std::string& names, bool& value,
                       const std::string& help);
  // A whole number from `low` to `high` (CLI::Range); the limits are named
  // when a value is refused.
  CLI::Option* AddNumber(CLI::App* command, const std::string& names, int& value, int low, int high,
                         const std::string& want, const std::string& help);
  // One of `choices` by its name, in any case, mapped to its value once (a
  // CLI::Transformer over the names); the help shows them as "a|b|c".
  template <typename T>
  CLI::Option* AddChoice(CLI::App* command, const std::string& names,
                         const std::vector<std::pair<std::string, T>>& choices,
                         const std::string& help, std::function<void(T)> set);
  // A value `accept` (one of CLI11's validators) takes.
  CLI::Option* Check(CLI::Option* option, const CLI::Validator& accept, const std::string& want);

  // Parses `argv`. Help and --version print and give 0; a usage error is
  // said and gives 2, before anything runs; else the chosen command runs
  // and its exit code is returned.
  int Run(int argc, char** argv, Reporter& report);

 private:
  std::string Choices(const std::vector<std::string>& names) const;
  CLI::Validator Checked(const std::string& option, const CLI::Validator& accept,
                         const std::string& want);
  // Says what is wrong with the line: what CLI11 left over first, else
  // `error` (null: nothing but what was left over), by its type; `last` is
  // the line's last argument.
  int UsageError(Reporter& report, const CLI::ParseError* error, const std::string& last);
  std::string LeftOverText(const CLI::App* command, const std::string& first) const;
  std::string ErrorText(const CLI::App* command, const CLI::ParseError& error,
                        const std::string& last) const;

  CLI::App app_;
  Options options_;
  std::map<const CLI::App*, std::function<int(Reporter&)>> runs_;
  std::map<const CLI::App*, std::string> usages_;
  std::map<const CLI::App*, FileKinds> files_;
  std::map<const CLI::Option*, std::string> missing_;
  // What the last refused value was, in the command's words.
  std::shared_ptr<std::string> refused_ = std::make_shared<std::string>();
};

// The one of `names` that `word` is a slip of: the nearest, within a quarter
// of its length (one edit at least, two at most); "" when none is that near.
std::string NearestWord(const std::string& word, const std::vector<std::string>& names);

// The options of open, save and convert, into `request`.
void AddConversionOptions(CommandLine& line, CLI::App* command, ConvertRequest& request);

template <typename T>
CLI::Option* CommandLine::AddChoice(CLI::App* command, const std::string& names,
                                    const std::vector<std::pair<std::string, T>>& choices,
                                    const std::string& help, std::function<void(T)> set) {
  std::vector<std::string> keys;
  for (const auto& choice : choices) keys.push_back(choice.first);
  const CLI::Validator known = CLI::IsMember(keys, CLI::ignore_case);
  const CLI::Validator map = CLI::Transformer(choices, CLI::ignore_case);
  // The name must be one of them: a value the map only passes through (its
  // number) is refused.
  const CLI::Validator choose(
      [known, map](std::string& value) {
        const std::string unknown = known(value);
        return unknown.empty() ? map(value) : unknown;
      },
      "", "");
  CLI::Option* option = command->add_option_function<T>(names, std::move(set), help);
  option->transform(Checked(option->get_name(), choose, Choices(keys)));
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : "|") + key;
  option->option_text(text);
  return option;
}

}  // namespace tgacli
